/*
 * A test alignment handle whose readHeader builds a bam header from SAM text. Each "@SQ" line that
 * has an SN field becomes one contig, with its LN value as the length, or 0 when LN is absent, and
 * the whole text is copied into the header as well. With failRead set, readHeader records error 32
 * and returns -1 before it allocates anything. The other overrides do no I/O: they return 0, -1 or
 * null, or a fixed suffix and size, so only code that needs the header can use this handle. The
 * destructor releases the header only if readHeader built one.
 */
#pragma once
// An alignment handle that only has a header, given as SAM text: @SQ lines
// (SN and LN) become its contig list. For the header merge tests.

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "readdata/BamHandle.h"

namespace talvoren::test {

class HeaderOnlyHandle : public BAMHandle {
public:
    HeaderOnlyHandle(const std::string& p, const std::string& samText, bool failRead = false)
        : BAMHandle(p.c_str(), "BAM", nullptr), text_(samText), failRead_(failRead) {}
    ~HeaderOnlyHandle() override {
        if (header) {
            bam_header_destroy(header);
            std::free(header);
        }
    }

    int readHeader() override {
        if (failRead_) {
            setError(32, "Invalid BAM header");
            return -1;
        }
        header = bam_header_init();
        std::istringstream in(text_);
        std::string line;
        std::vector<std::pair<std::string, uint32_t>> contigs;
        while (std::getline(in, line)) {
            if (line.rfind("@SQ\t", 0) != 0) continue;
            std::string name;
            uint32_t len = 0;
            std::istringstream fields(line.substr(4));
            std::string f;
            while (std::getline(fields, f, '\t')) {
                if (f.rfind("SN:", 0) == 0) name = f.substr(3);
                if (f.rfind("LN:", 0) == 0) len = static_cast<uint32_t>(std::stoul(f.substr(3)));
            }
            if (!name.empty()) contigs.emplace_back(name, len);
        }
        header->target_count = static_cast<int32_t>(contigs.size());
        header->target_names = static_cast<char**>(std::calloc(contigs.size() + 1, sizeof(char*)));
        header->target_lens = static_cast<uint32_t*>(std::calloc(contigs.size() + 1, sizeof(uint32_t)));
        for (size_t k = 0; k < contigs.size(); ++k) {
            header->target_names[k] = strdup(contigs[k].first.c_str());
            header->target_lens[k] = contigs[k].second;
        }
        header->text = strdup(text_.c_str());
        header->text_len = static_cast<uint32_t>(text_.size());
        return 0;
    }

    int open(const char*) override { return 0; }
    int close() override { return 0; }
    BAMHandle* dup() override { return nullptr; }
    int setAsync(thread_coop*, IOHandle::WrittenFn, void*, IOHandle::BudgetFn) override { return 0; }
    FetchState* newFetchState() override { return nullptr; }
    int writeHeader() override { return -1; }
    int skipHeader() override { return -1; }
    int seekNoCoor() override { return -1; }
    int bam_read1(bam1_t*&) override { return 0; }
    int write(const bam1_t*) override { return -1; }
    int64_t tell() override { return 0; }
    int seek(int64_t) override { return -1; }
    int flush() override { return 0; }
    int eofSize() const override { return 28; }
    std::string indexSuffix() const override { return ".bai"; }

private:
    std::string text_;
    bool failRead_;
};

}  // namespace talvoren::test
