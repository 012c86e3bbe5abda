#pragma once
// Sets of C strings (read names): StringHashSet keeps them in memory,
// StringMdbSet in an LMDB database file whose keys are the names' bytes.
// Sets are filled on one thread and then only read, from any number of threads.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

struct MDB_env;

namespace talvoren {

class StringSetBase {
public:
    virtual ~StringSetBase() = default;
    virtual bool contains(const char* s) = 0;
    virtual size_t size() = 0;
    virtual bool add(const char* s) = 0;
    // Adds every line of the file (or URL), white space trimmed, lines
    // beginning with '#' skipped; false when it cannot be opened (errno holds why).
    virtual bool load(const char* path);
};

// Names are copied into 1 MiB chunks that never move, indexed by a chained
// hash table (h = h * 131 + byte) that grows at a load factor of 1.
class StringHashSet : public StringSetBase {
public:
    StringHashSet();
    ~StringHashSet() override;
    bool contains(const char* s) override;
    size_t size() override { return count_; }
    bool add(const char* s) override;

    static constexpr size_t kChunkSize = 1048576;
    static uint64_t hash(const char* s);

private:
    struct Node {
        Node* next;
        const char* name;
        uint64_t hash;
    };
    char* store(const char* s, size_t n);
    void grow();

    std::deque<std::unique_ptr<char[]>> chunks_;
    size_t used_ = kChunkSize;  // bytes used in the last chunk; full: none yet
    std::vector<Node*> buckets_;
    std::deque<Node> nodes_;   // owns the nodes; addresses stay put
    size_t count_ = 0;
};

// A name set in an LMDB file (one file, no lock file). Mode "r" opens it
// read-only; "w" creates or extends it, doubling the map when it fills.
// Failures of LMDB calls print the call and LMDB's reason and throw
// RuntimeError("mdb failed").
class StringMdbSet : public StringSetBase {
public:
    StringMdbSet(const std::string& path, const std::string& mode, size_t mapSize);
    ~StringMdbSet() override;
    // False when the name is absent; a failing lookup throws.
    bool contains(const char* s) override;
    size_t size() override;
    // False when the name could not be stored.
    bool add(const char* s) override;
    void close();

    MDB_env* env = nullptr;
    unsigned int dbi = 0;
    std::string path;
    std::string mode;
    size_t mapSize;

private:
    void open();
};

}  // namespace talvoren
