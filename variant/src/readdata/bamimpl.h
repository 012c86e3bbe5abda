#pragma once
// BAMImpl: the BAM implementation of BAMHandle over a BGZF stream.
//
// Reads and writes the BAM binary layout (magic, SAM text, contig list, then
// records) and converts between the on-disk record and bam1_t. Error codes
// kept in the handle: 32 "Invalid BAM header", 64 "corrupted or truncated",
// 128 "out of bound tid", 256 "empty query name" / "output empty query
// name"; any other failure takes the stream's code and text.

#include <cstdint>
#include <string>

#include "readdata/BamHandle.h"

namespace talvoren {

class BGZFHandle;

class BAMImpl : public BAMHandle {
public:
    class FetchState : public BAMHandle::FetchState {
    public:
        using BAMHandle::FetchState::FetchState;
    };

    enum : int {
        kInvalidHeader = 32,
        kCorrupted = 64,
        kBadTid = 128,
        kEmptyName = 256,
    };

    explicit BAMImpl(const char* path);
    // Over an already open byte stream (standard output, openStream); the BGZF
    // layer that open() puts over it takes ownership of it.
    BAMImpl(IOHandle* stream, const char* path);
    ~BAMImpl() override;

    int open(const char* mode) override;
    int close() override;
    BAMHandle* dup() override;
    int setAsync(thread_coop* pool, IOHandle::WrittenFn onBlock, void* arg,
                 IOHandle::BudgetFn estimate) override;
    BAMHandle::FetchState* newFetchState() override;
    int readHeader() override;
    int writeHeader() override;
    int skipHeader() override;
    int seekNoCoor() override;
    int bam_read1(bam1_t*& b) override;
    int write(const bam1_t* b) override;
    int64_t tell() override;
    int seek(int64_t voffset) override;
    int flush() override;
    void setIndex(BamIndexBase* idx) override;
    int eofSize() const override { return 28; }
    std::string indexSuffix() const override { return ".bai"; }
    int64_t readCount() override;
    int hasReadCount() override { return 1; }
    // Writes one record from its core and dataLen bytes of data: dataLen + 36,
    // or -1.
    virtual int writeRecord(const bam1_t* b, int dataLen, const uint8_t* data);

    // Starts a new BGZF block when n more bytes would not fit in the current
    // one; throws RuntimeError on failure.
    void reserve(int n);

    int swap;
    BGZFHandle* bgzf = nullptr;
    bool ownsHeader = false;

protected:
    // Gives d (a new, unopened handle on the same path) a duplicate of this
    // open byte stream and shares format, reference, index and header with it
    // read-only (this handle keeps owning them and must outlive d); d's
    // statistics count into this handle. Throws RuntimeError when the stream
    // cannot be duplicated.
    void shareInto(BAMImpl& d);

private:
    void streamError();
    // Reads exactly n bytes of the header; false (error recorded) otherwise.
    bool headerBytes(void* dst, size_t n);
    bool headerInt(int32_t& v);
};

}  // namespace talvoren
