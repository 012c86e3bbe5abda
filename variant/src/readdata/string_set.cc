/*
 * Implements the two string sets. StringHashSet copies each name into bump-allocated chunks and
 * links fixed-address nodes into prime-sized bucket chains. StringMdbSet stores each name as an
 * empty-valued key in a single-file LMDB environment, and reopens it with a doubled map when a
 * write fills it. load() is shared by both and feeds each trimmed file line to the virtual add().
 * LMDB failures go through check_mdb, which prints the failing call and throws.
 */
#include "readdata/string_set.h"

#include <lmdb.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/exception.h"
#include "base/plain_message.h"
#include "readdata/iohandle.h"

namespace talvoren {

namespace {

// LMDB failures name this file (without its directory) and the line.
void print_mdb_failure(int line, const char* call, int rc) {
    TV_PRINT_AS_IS(stderr, "%s:%d: %s: %s\n", "string_set.cc", line, call, mdb_strerror(rc));
}

// Zero is LMDB's success code. Because this throws, callers abort any open transaction before
// checking a result that could fail.
void check_mdb(int rc, int line, const char* call) {
    if (rc == 0) return;
    print_mdb_failure(line, call, rc);
    throw RuntimeError("mdb failed");
}

#define TV_MDB_CHECK(rc, text) check_mdb((rc), __LINE__, (text))

// The longest piece of a line that load() adds at once, as a 64 KiB line
// buffer would deliver it (the newline counts).
constexpr size_t kMaxLinePiece = 65535;

bool is_prime(size_t n) {
    if (n < 2) return false;
    for (size_t d = 2; d * d <= n; ++d)
        if (n % d == 0) return false;
    return true;
}

// Smallest prime at or above n. grow() asks for twice the bucket count plus one, so counts run 1,
// 3, 7, 17 (15 and 16 are not prime), and so on.
size_t next_prime(size_t n) {
    while (!is_prime(n)) ++n;
    return n;
}

}  // namespace

bool StringSetBase::load(const char* path) {
    std::unique_ptr<IOHandle> in(IOHandle::create(path, "r"));
    if (!in) return false;
    char* line = nullptr;
    size_t cap = 0;
    int n;
    // getline returns the bytes read, including the newline. A longer line is split into pieces
    // that are each added as their own name, so 70000 bytes give pieces of 65535 and 4465.
    while ((n = IOHandle::getline(in.get(), &line, &cap, '\n')) > 0) {
        for (size_t at = 0; at < static_cast<size_t>(n); at += kMaxLinePiece) {
            char* piece = line + at;
            size_t len = std::min(kMaxLinePiece, static_cast<size_t>(n) - at);
            // The '#' test comes before trimming, so "  #x" is added as "#x".
            if (piece[0] == '#') continue;
            while (len && isspace(static_cast<unsigned char>(piece[len - 1]))) --len;
            while (len && isspace(static_cast<unsigned char>(*piece))) ++piece, --len;
            // The piece is NUL-terminated in place so add() sees a C string. The saved byte is
            // then restored because it may be the first byte of the next piece.
            const char saved = piece[len];
            piece[len] = '\0';
            add(piece);
            piece[len] = saved;
        }
    }
    free(line);
    return true;
}

StringHashSet::StringHashSet() : buckets_(1, nullptr) {}

StringHashSet::~StringHashSet() = default;

// Polynomial hash over unsigned bytes. For "ab" it gives 97*131+98 = 12805.
uint64_t StringHashSet::hash(const char* s) {
    uint64_t h = 0;
    for (; *s; ++s) h = h * 131 + static_cast<unsigned char>(*s);
    return h;
}

// A new chunk starts when the last one has fewer than n+1 bytes left. The initial used_ of
// kChunkSize forces the first allocation. Stored names never move, and room left in older chunks
// stays unused.
char* StringHashSet::store(const char* s, size_t n) {
    if (kChunkSize - used_ < n + 1) {
        chunks_.emplace_back(new char[std::max(kChunkSize, n + 1)]);
        used_ = 0;
    }
    char* copy = chunks_.back().get() + used_;
    memcpy(copy, s, n + 1);
    used_ += n + 1;
    return copy;
}

// Nodes are relinked using their cached hash, so no string is rehashed. Each node keeps its
// identity, so pointers to it stay valid.
void StringHashSet::grow() {
    const size_t count = next_prime(buckets_.size() * 2 + 1);
    std::vector<Node*> next(count, nullptr);
    for (Node* head : buckets_) {
        while (head) {
            Node* following = head->next;
            Node*& slot = next[head->hash % count];
            head->next = slot;
            slot = head;
            head = following;
        }
    }
    buckets_.swap(next);
}

// The cached hash is compared first, and strcmp runs only when the hashes are equal.
bool StringHashSet::contains(const char* s) {
    const uint64_t h = hash(s);
    for (const Node* n = buckets_[h % buckets_.size()]; n; n = n->next)
        if (n->hash == h && strcmp(n->name, s) == 0) return true;
    return false;
}

// The name is copied before the duplicate check. For a duplicate, used_ is rewound because that
// copy was the most recent allocation. True is returned both for a new name and for one already
// present.
bool StringHashSet::add(const char* s) {
    const size_t len = strlen(s);
    char* copy = store(s, len);
    const uint64_t h = hash(copy);
    for (const Node* n = buckets_[h % buckets_.size()]; n; n = n->next) {
        if (n->hash == h && strcmp(n->name, copy) == 0) {
            used_ -= len + 1;  // give the copy's room back
            return true;
        }
    }
    // This keeps count_ at or below the bucket count. With one bucket, the second name gives 2 > 1
    // and grows the table to 3 buckets.
    if (count_ + 1 > buckets_.size()) grow();
    // A deque keeps existing elements in place on push_back, so the bucket chains' pointers stay
    // valid.
    nodes_.push_back(Node{nullptr, copy, h});
    Node* node = &nodes_.back();
    Node*& slot = buckets_[h % buckets_.size()];
    node->next = slot;
    slot = node;
    ++count_;
    return true;
}

StringMdbSet::StringMdbSet(const std::string& path, const std::string& mode, size_t mapSize)
    : path(path), mode(mode), mapSize(mapSize) {
    open();
}

StringMdbSet::~StringMdbSet() { close(); }

// Mode "r" opens read-only; any other mode opens writable with a write map and the map size set.
// MDB_NOSUBDIR and MDB_NOLOCK make the environment a single file with no lock file. If open fails,
// env ends up null.
void StringMdbSet::open() {
    const bool readOnly = mode == "r";
    int rc = mdb_env_create(&env);
    // A failed create nulls env, so the catch below does not close an environment that was never
    // made.
    if (rc) env = nullptr;
    try {
        TV_MDB_CHECK(rc, "mdb_env_create(&env)");
        TV_MDB_CHECK(mdb_env_set_maxreaders(env, 256 + 1), "mdb_env_set_maxreaders(env, 256+1)");
        if (!readOnly) TV_MDB_CHECK(mdb_env_set_mapsize(env, mapSize), "mdb_env_set_mapsize(env, mapsize)");
        TV_MDB_CHECK(mdb_env_set_maxdbs(env, 4), "mdb_env_set_maxdbs(env, 4)");
        // Not group-writable: the file holds a job's private name list.
        const unsigned flag = readOnly ? MDB_RDONLY : MDB_WRITEMAP;
        TV_MDB_CHECK(mdb_env_open(env, path.c_str(), MDB_NOSYNC | flag | MDB_NOSUBDIR | MDB_NOLOCK, 0644),
                     "mdb_env_open(env, filename.c_str(), MDB_NOSYNC|flag|MDB_NOSUBDIR|MDB_NOLOCK, 0644)");
        MDB_txn* txn = nullptr;
        TV_MDB_CHECK(mdb_txn_begin(env, nullptr, readOnly ? MDB_RDONLY : 0, &txn),
                     "mdb_txn_begin(env, NULL, (rw_mode == \"r\") ? MDB_RDONLY : 0, &txn)");
        rc = mdb_dbi_open(txn, nullptr, readOnly ? 0 : MDB_CREATE, &dbi);
        // The transaction is aborted before checking, because check_mdb throws and would leave it
        // open.
        if (rc) mdb_txn_abort(txn);
        TV_MDB_CHECK(rc, "mdb_dbi_open(txn, NULL, (rw_mode == \"r\") ? 0 : MDB_CREATE, &dbi)");
        TV_MDB_CHECK(mdb_txn_commit(txn), "mdb_txn_commit(txn)");
    } catch (...) {
        if (env) mdb_env_close(env);
        env = nullptr;
        throw;
    }
}

// A null env makes close() safe to call twice. The destructor runs it after add() may already have
// closed and reopened the environment.
void StringMdbSet::close() {
    if (!env) return;
    mdb_dbi_close(env, dbi);
    mdb_env_close(env);
    env = nullptr;
}

// Each lookup runs in its own read-only transaction. The key is the name's len bytes without the
// NUL.
bool StringMdbSet::contains(const char* s) {
    const size_t len = strlen(s);
    if (len == 0) return false;  // LMDB keys are never empty, so no such name was stored
    MDB_txn* txn = nullptr;
    TV_MDB_CHECK(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin(env, NULL, MDB_RDONLY, &txn)");
    MDB_val key{len, const_cast<char*>(s)};
    MDB_val value{0, nullptr};
    const int rc = mdb_get(txn, dbi, &key, &value);
    if (rc != 0 && rc != MDB_NOTFOUND) {
        // A failed lookup is not an absent name: report it instead of answering.
        mdb_txn_abort(txn);
        TV_MDB_CHECK(rc, "mdb_get(txn, dbi, &key, &data)");
    }
    TV_MDB_CHECK(mdb_txn_commit(txn), "mdb_txn_commit(txn)");
    return rc == 0;
}

size_t StringMdbSet::size() {
    MDB_txn* txn = nullptr;
    TV_MDB_CHECK(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), "mdb_txn_begin(env, NULL, MDB_RDONLY, &txn)");
    MDB_stat st;
    const int rc = mdb_stat(txn, dbi, &st);
    if (rc) mdb_txn_abort(txn);
    TV_MDB_CHECK(rc, "mdb_stat(txn, dbi, &mst)");
    TV_MDB_CHECK(mdb_txn_commit(txn), "mdb_txn_commit(txn)");
    return st.ms_entries;
}

// MDB_KEYEXIST is taken to mean the name is present. The loop runs again only after a full map has
// been enlarged.
bool StringMdbSet::add(const char* s) {
    const size_t len = strlen(s);
    if (len == 0) return false;  // LMDB cannot store an empty key
    for (;;) {
        MDB_txn* txn = nullptr;
        TV_MDB_CHECK(mdb_txn_begin(env, nullptr, 0, &txn), "mdb_txn_begin(env, NULL, 0, &txn)");
        MDB_val key{len, const_cast<char*>(s)};
        MDB_val value{0, nullptr};
        int rc = mdb_put(txn, dbi, &key, &value, MDB_NODUPDATA);
        const char* call = "mdb_put(txn, dbi, &key, &data, MDB_NODUPDATA)";
        if (rc == MDB_KEYEXIST) {
            mdb_txn_abort(txn);
            return true;  // already present
        }
        if (rc) {
            mdb_txn_abort(txn);
        } else {
            rc = mdb_txn_commit(txn);  // frees the transaction whatever the result
            call = "mdb_txn_commit(txn)";
        }
        // The map size comes from LMDB's own info and is doubled, so 1 GiB becomes 2 GiB. open()
        // reads the new mapSize, and the whole put is retried; the failed transaction has already
        // been freed.
        if (rc == MDB_MAP_FULL) {
            MDB_envinfo info;
            TV_MDB_CHECK(mdb_env_info(env, &info), "mdb_env_info(env, &info)");
            mapSize = info.me_mapsize * 2;
            close();
            open();
            continue;
        }
        // Unlike the other LMDB calls, a failed put or commit is reported and answered with false
        // rather than thrown.
        if (rc) {
            print_mdb_failure(__LINE__, call, rc);
            return false;
        }
        return true;
    }
}

}  // namespace talvoren
