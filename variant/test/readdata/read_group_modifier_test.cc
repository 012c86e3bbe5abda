/*
 * Tests escape handling and read-group replacement. unescapeString accepts only \t, \n and \\,
 * plus a backslash before a literal carriage return, and throws InvalidArgument otherwise. A
 * ReadGroupModifier parses an "oldId=fields" option for one input index and rewrites that input's
 * matching RG header line in modify. Its rawFilter, a record transform for the RG aux tag, is null
 * when the ID stays the same.
 */
#include "readdata/read_group_modifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/exception.h"
#include "readdata/bam_aux.h"
#include "readdata/record_fixture.h"

namespace talvoren {
namespace {

using Fields = std::map<std::string, std::string>;

TEST(Unescape, KnownEscapesOnly) {
    EXPECT_EQ(unescapeString("a\\tb\\nc\\\\d"), "a\tb\nc\\d");
    // A backslash followed by a literal carriage return becomes that carriage return.
    EXPECT_EQ(unescapeString("cr\\\r"), "cr\r");
    EXPECT_EQ(unescapeString("plain"), "plain");
    struct Bad {
        const char* text;
        const char* message;
    } bad[] = {
        {"a\\qb", "Error: Invalid escape \"\\q\" in \"a\\qb\"; only \\t, \\n and \\\\ are recognised\n"},
        {"end\\", "Error: Invalid escape: \"end\\\" ends with a backslash\n"},
    };
    for (const Bad& b : bad) {
        try {
            unescapeString(b.text);
            ADD_FAILURE() << b.text;
        } catch (const InvalidArgument& e) {
            EXPECT_STREQ(e.what(), b.message);
        }
    }
}

TEST(ReadGroupModifier, BadOptions) {
    struct Case {
        const char* option;
        const char* message;
    } cases[] = {
        {nullptr, "Error: replace_rg: Empty option\n"},
        {"grp1", "Error: replace_rg: Invalid option \"grp1\"\n"},
        {"grp1=SM:s2", "Error: replace_rg: Invalid option \"grp1=SM:s2\", no ID for readgroup grp1\n"},
        {"grp1=ID:x\\sSM:s", "Error: replace_rg: Invalid option \"grp1=ID:x\\sSM:s\", unknown escape \"\\s\" "
                             "(use \\t, \\n or \\\\)\n"},
        {"grp1=ID:x\\", "Error: replace_rg: Invalid option \"grp1=ID:x\\\", it ends with a backslash\n"},
    };
    for (const Case& c : cases) {
        try {
            ReadGroupModifier m(c.option, 0);
            ADD_FAILURE() << c.message;
        } catch (const InvalidArgument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(ReadGroupModifier, HeaderLines) {
    // Keeping ID grp1 and changing only SM leaves records untouched, so there is no raw filter.
    ReadGroupModifier same("grp1=ID:grp1\\tSM:s2", 1);
    EXPECT_FALSE(same.changed);
    EXPECT_EQ(same.rawFilter(), nullptr);
    Fields line{{"ID", "grp1"}, {"SM", "s1"}, {"LB", "l"}};
    // modify rewrites only RG lines of input 1 whose ID is grp1, and returns 1 only when it
    // changed the line.
    EXPECT_EQ(same.modify("RG", line, 0), 0);  // another input
    EXPECT_EQ(same.modify("PG", line, 1), 0);
    Fields other{{"ID", "grp2"}, {"SM", "s1"}};
    EXPECT_EQ(same.modify("RG", other, 1), 0);
    EXPECT_EQ(same.modify("RG", line, 1), 1);
    // The whole line is replaced by the option's fields, so LB is gone.
    EXPECT_EQ(line, (Fields{{"ID", "grp1"}, {"SM", "s2"}}));
    EXPECT_EQ(same.modify("RG", line, 1), 0);  // already the replacement

    ReadGroupModifier renamed("grp1=ID:grpX\\tSM:s2\\tLB:l1\\tDS:a:b", 0);
    EXPECT_TRUE(renamed.changed);
    EXPECT_EQ(renamed.oldId, "grp1");
    EXPECT_EQ(renamed.newId, "grpX");
    // A field splits at its first colon only, so DS keeps "a:b".
    EXPECT_EQ(renamed.fields, (Fields{{"ID", "grpX"}, {"SM", "s2"}, {"LB", "l1"}, {"DS", "a:b"}}));
}

std::string aux_string(const bam1_t* b) {
    return std::string(reinterpret_cast<const char*>(bam1_aux(b)), b->aux_len);
}

TEST(ReadGroupModifier, RecordTransform) {
    ReadGroupModifier renamed("grp1=ID:grpX\\tSM:s2", 2);
    std::unique_ptr<RawReadFilter> base(renamed.rawFilter());
    ASSERT_NE(base, nullptr);
    std::unique_ptr<RawReadFilter> t(base->clone());
    EXPECT_EQ(t->name, "ReadGroupReadTransform");

    // Aux bytes are tag, type and value: here NM has type C and value 1, and RG is a Z string with
    // its NUL.
    const std::string nm("NMC\x01", 4);
    struct Case {
        std::string aux;
        int input;
        std::string want;
    } cases[] = {
        {std::string("RGZgrp1\0", 8) + nm, 2, nm + std::string("RGZgrpX\0", 8)},  // moved to the end
        {std::string("RGZgrp1\0", 8) + nm, 1, std::string("RGZgrp1\0", 8) + nm},  // another input
        {std::string("RGZgrp2\0", 8) + nm, 2, std::string("RGZgrp2\0", 8) + nm},
        {nm, 2, nm},  // without RG, and the old ID is not empty
    };
    // Only records of input 2 whose RG equals grp1 change; the old tag is removed and the new one
    // is appended after the other tags.
    for (const Case& c : cases) {
        test::RecordFields s;
        s.seq = "ACGT";
        s.aux = c.aux;
        auto b = test::make_record(s);
        EXPECT_EQ(t->apply(b.get(), c.input), b.get());
        EXPECT_EQ(aux_string(b.get()), c.want);
    }

    // An empty old ID gives records without RG the new one.
    ReadGroupModifier fill("=ID:grpX", 0);
    std::unique_ptr<RawReadFilter> f(fill.rawFilter());
    test::RecordFields s;
    s.seq = "ACGT";
    s.aux = nm;
    auto b = test::make_record(s);
    f->apply(b.get(), 0);
    EXPECT_STREQ(bam_aux2Z(bam_aux_get(b.get(), "RG")), "grpX");
    // A record that already has an RG keeps its own value.
    s.aux = std::string("RGZgrp1\0", 8);
    auto tagged = test::make_record(s);
    f->apply(tagged.get(), 0);
    EXPECT_STREQ(bam_aux2Z(bam_aux_get(tagged.get(), "RG")), "grp1");
}

}  // namespace
}  // namespace talvoren
