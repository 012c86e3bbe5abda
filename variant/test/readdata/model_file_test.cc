/*
 * Model files hold optional '#' header lines followed by a payload, which is the model text
 * compressed with zlib, base64-encoded and wrapped into lines. These tests round-trip save and
 * load, load payloads in looser forms (one unbroken base64 line, or raw zlib bytes), and compare
 * the one-line messages printed to standard error on each failure. They also read members out of
 * ar archives through an "archive/member" path and query top-level string members through the
 * C-style JSON handle. The zlib helpers are tested on their own at the end.
 */
#include "readdata/model_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/http/url_text.h"
#include "readdata/test_archive.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// Compresses the text with zlib and base64-encodes the compressed bytes, so tests can write
// payloads by hand.
std::string payload_of(const std::string& text) {
    std::vector<char> in(text.begin(), text.end()), z;
    EXPECT_TRUE(zlib_compress(in, z));
    return base64_encode(z.data(), uint32_t(z.size()), false);
}

TEST(ModelFile, SaveAndLoadRoundTrip) {
    test::TempDir dir;
    std::string json = R"({"kind":"forest","trees":[1,2,3],"name":"snp"})";
    // Each case gives the header passed to save and the header expected back: a non-empty header
    // gains a final newline if it lacks one, an empty header stays empty, and empty data still
    // yields a non-empty payload.
    struct Case {
        std::string header;
        std::string data;
        std::string header_back;
    } cases[] = {
        {"", json, ""},
        {"##note", json, "##note\n"},
        {"#a\n#b\n#c\n", std::string(100000, 'm'), "#a\n#b\n#c\n"},
        {"#h\n", "", "#h\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        ASSERT_TRUE(save_model_file(dir.file("m.model"), c.header, c.data));
        std::string file = test::read_file(dir.file("m.model"));
        EXPECT_EQ(file.substr(0, c.header_back.size()), c.header_back);
        // Payload lines are 64 characters, each ending with a newline.
        std::string payload = file.substr(c.header_back.size());
        ASSERT_FALSE(payload.empty());
        EXPECT_EQ(payload.back(), '\n');
        // A payload longer than 65 characters has at least two lines, so its 65th character must
        // be the first line's newline.
        if (payload.size() > 65) {
            EXPECT_EQ(payload[64], '\n');
        }
        // Loading appends the file's header to what header already holds, so "kept|" survives, but
        // it overwrites data.
        std::string header = "kept|", data = "replaced";
        ASSERT_TRUE(load_model_file(dir.file("m.model"), header, data));
        EXPECT_EQ(header, "kept|" + c.header_back);
        // Compared with == so that a mismatch does not print the 100000-character data.
        EXPECT_TRUE(data == c.data);
    }
}

TEST(ModelFile, PayloadWithoutLineBreaksOrBase64) {
    test::TempDir dir;
    std::string one_line = payload_of("text");
    // Removes every newline so the whole base64 payload sits on one line after the header.
    one_line.erase(std::remove(one_line.begin(), one_line.end(), '\n'), one_line.end());
    test::write_file(dir.file("a"), "#h\n" + one_line);
    std::string header, data;
    ASSERT_TRUE(load_model_data(dir.file("a"), header, data));
    EXPECT_EQ(data, "text");
    EXPECT_EQ(header, "#h\n");

    // A payload that is no base64 at all is taken as the zlib stream itself.
    std::vector<char> in{'r', 'a', 'w'}, z;
    ASSERT_TRUE(zlib_compress(in, z));
    // File b has no header lines and holds the compressed bytes without base64.
    test::write_file(dir.file("b"), std::string(z.begin(), z.end()));
    ASSERT_TRUE(load_model_data(dir.file("b"), header, data));
    EXPECT_EQ(data, "raw");
}

TEST(ModelFile, LoadFailuresReportTheirCause) {
    test::TempDir dir;
    test::write_file(dir.file("plain"), "not an archive at all");
    test::write_file(dir.file("empty"), "");
    test::write_file(dir.file("headers_only"), "#one\n#two");
    test::write_file(dir.file("garbage"), "!!!! not base64 and not zlib !!!!\n");
    std::string cut = payload_of(std::string(5000, 'q'));
    // Keeping half of the base64 payload leaves a zlib stream cut short, which must fail to
    // decode.
    test::write_file(dir.file("cut"), cut.substr(0, cut.size() / 2) + "\n");
    // A missing path reports ENOENT, and a path that treats a plain file as an archive reports
    // EINVAL. Files that open but hold no usable payload (empty, headers only, neither base64 nor
    // zlib, truncated) all give the same decode message.
    struct Case {
        std::string path;
        std::string message;
    } cases[] = {
        {dir.file("missing"), "Failed to load model file " + dir.file("missing") + ": " + strerror(ENOENT) + "\n"},
        {dir.file("plain") + "/member", "Failed to load model file " + dir.file("plain") + "/member: " +
                                            strerror(EINVAL) + "\n"},
        {dir.file("empty"), "Failed to decode model data\n"},
        {dir.file("headers_only"), "Failed to decode model data\n"},
        {dir.file("garbage"), "Failed to decode model data\n"},
        {dir.file("cut"), "Failed to decode model data\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string header, data;
        // Standard error is captured for each call and compared whole, so each failure prints
        // exactly one line and nothing else.
        test::CaptureFd err(2);
        EXPECT_FALSE(load_model_data(c.path, header, data));
        EXPECT_EQ(err.finish(), c.message);
    }
    // The headers-only file is loaded again to inspect header: the lines come back as found, with
    // no newline added after "#two".
    std::string header;
    std::string data;
    test::CaptureFd err(2);
    EXPECT_FALSE(load_model_data(dir.file("headers_only"), header, data));
    err.finish();
    EXPECT_EQ(header, "#one\n#two");  // appended before decoding failed
}

TEST(ModelFile, MembersOfArArchives) {
    test::TempDir dir;
    ASSERT_TRUE(save_model_data(dir.file("snp_model"), "#snp\n", "{\"a\":\"b\"}"));
    // This member name is longer than the 16 characters an ar member header holds for a name, so
    // the archive stores it in its long-name table.
    ASSERT_TRUE(save_model_data(dir.file("snp_model_long_name_v2"), "", "long"));
    auto r = test::run_command({"/bin/sh", "-c",
                                "cd '" + dir.path() + "' && ar rc models.ar snp_model snp_model_long_name_v2"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string header, data;
    // An "archive/member" path reads the named member as if it were a model file of its own.
    ASSERT_TRUE(load_model_data(dir.file("models.ar") + "/snp_model", header, data));
    EXPECT_EQ(header, "#snp\n");
    EXPECT_EQ(data, "{\"a\":\"b\"}");
    ASSERT_TRUE(load_model_data(dir.file("models.ar") + "/snp_model_long_name_v2", header, data));
    EXPECT_EQ(data, "long");
    // Member names must match exactly: neither a prefix ("snp_mode") nor a longer name
    // ("snp_model_") loads snp_model, and each miss reports ENOENT.
    for (const char* missing : {"/other_model", "/snp_mode", "/snp_model_"}) {
        test::CaptureFd err(2);
        EXPECT_FALSE(load_model_data(dir.file("models.ar") + missing, header, data));
        EXPECT_NE(err.finish().find(strerror(ENOENT)), std::string::npos) << missing;
    }
    // The JSON loader accepts the same archive-member path form.
    ModelJson* m = load_model_json((dir.file("models.ar") + "/snp_model").c_str());
    ASSERT_NE(m, nullptr);
    char* value = nullptr;
    // The return value is the string's length in bytes, and value receives a malloc'd copy that
    // the caller frees.
    EXPECT_EQ(model_json_get_string(m, "a", &value), 1);
    EXPECT_STREQ(value, "b");
    free(value);
    model_json_free(m);
}

TEST(ModelFile, JsonHandleGivesStringMembersOnly) {
    test::TempDir dir;
    ASSERT_TRUE(save_model_data(dir.file("obj"), "", R"({"s":"t\u00e9xt","n":3,"o":{"s":"x"}})"));
    ASSERT_TRUE(save_model_data(dir.file("arr"), "", R"(["s"])"));
    ASSERT_TRUE(save_model_data(dir.file("bad"), "", "{not json"));
    ModelJson* m = load_model_json(dir.file("obj").c_str());
    ASSERT_NE(m, nullptr);
    char* value = nullptr;
    EXPECT_EQ(model_json_get_string(m, "s", &value), 5);
    EXPECT_STREQ(value, "t\xc3\xa9xt");
    free(value);
    value = nullptr;
    // A number, a nested object and an absent key all return 0 and leave value untouched, so it is
    // still nullptr afterwards.
    for (const char* key : {"n", "o", "missing"}) EXPECT_EQ(model_json_get_string(m, key, &value), 0) << key;
    EXPECT_EQ(value, nullptr);
    model_json_free(m);
    ModelJson* a = load_model_json(dir.file("arr").c_str());
    ASSERT_NE(a, nullptr);
    // An array root has no members to look up, so the lookup returns 0.
    EXPECT_EQ(model_json_get_string(a, "s", &value), 0);
    model_json_free(a);
    // A null handle returns -1, and freeing a null handle is accepted.
    EXPECT_EQ(model_json_get_string(nullptr, "s", &value), -1);
    model_json_free(nullptr);
    test::CaptureFd err(2);
    // Unparsable JSON gives a null handle and one message line.
    EXPECT_EQ(load_model_json(dir.file("bad").c_str()), nullptr);
    EXPECT_EQ(err.finish(), "Failed to parse model data\n");
}

TEST(ModelFile, SaveFailures) {
    test::TempDir dir;
    // Both failures write to one capture, so their messages are searched for rather than compared
    // whole.
    test::CaptureFd err(2);
    // With a missing parent directory, creating the file fails with ENOENT; /dev/full opens, but
    // writing to it fails with ENOSPC.
    EXPECT_FALSE(save_model_data(dir.file("no/such/dir"), "", "x"));
    EXPECT_FALSE(save_model_data("/dev/full", "#h", std::string(100000, 'y')));
    std::string text = err.finish();
    EXPECT_NE(text.find("Failed to create model file " + dir.file("no/such/dir") + ": " + strerror(ENOENT)),
              std::string::npos);
    EXPECT_NE(text.find(std::string("Failed to write to model file /dev/full: ") + strerror(ENOSPC)),
              std::string::npos);
}

TEST(ModelFile, ZlibStreams) {
    std::vector<char> in(50000, 'z'), z, back;
    ASSERT_TRUE(zlib_compress(in, z));
    EXPECT_EQ(z[0], char(0x78));  // zlib wrapper, not raw deflate or gzip
    z.push_back('T');             // bytes after the stream are ignored
    // Decompression stops at the end of the zlib stream, so back equals in despite the trailing
    // byte.
    ASSERT_TRUE(zlib_decompress(z, back));
    EXPECT_EQ(back, in);
    // Halving drops the end of the stream, so decompression must fail.
    z.resize(z.size() / 2);
    EXPECT_FALSE(zlib_decompress(z, back));
}

}  // namespace
}  // namespace talvoren
