/*
 * Implements the shared parts of the algo interfaces. It names run modes and checks at init that
 * an algo supports the context's mode, and supplies default engine and result behaviour. It also
 * creates uniquely named empty temporary files, where an engine's names carry its shard index so
 * parts for different shards stay apart.
 */
#include "algo/algo.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/check.h"
#include "base/error_catalog.h"
#include "base/exception.h"

namespace talvoren {

const char* run_mode_name(int mode) {
    switch (mode) {
        case kModeTraversal: return "traversal";
        case kModeShardedTraversal: return "sharded traversal";
        case kModeNonTraversal: return "non-traversal";
        default: return nullptr;
    }
}

// modes starts at 1, bit 0 only, so an algo accepts only kModeTraversal unless its own constructor
// sets more bits.
Algo::Algo(const AlgoContext& ctx, int argc, char** argv)
    : ctx(&ctx), name(argc > 0 && argv[0] ? argv[0] : ""), modes(1) {}

Algo::~Algo() = default;

void Algo::init() {
    const int m = ctx->mode;
    // m & 31 keeps the shift inside 32 bits for any int, including negative ones; kModeHelp (31)
    // maps to the top bit.
    if (modes & (1u << (m & 31))) return;
    // A mode that has a name but is not in `modes` gets the "does not support" message; any other
    // value is reported by number.
    if (const char* mode_name = run_mode_name(m))
        throw RuntimeError(TV_FORMAT_ERR("Algo %s does not support %s mode", name.c_str(), mode_name));
    throw RuntimeError(TV_FORMAT_ERR("Algo %s unknown mode %d", name.c_str(), m));
}

void Algo::destroyEngine(Engine* engine) { delete engine; }

std::string Algo::tempfile(const std::string& dir, const std::string& file, int slen) {
    if (dir.empty())
        throw RuntimeError(TV_FORMAT_ERR(
            "No temporary directory for %s: set --temp_dir or TALVOREN_TMPDIR", file.c_str()));
    // Only the part after the last '/' is kept, so the new file always lands directly in `dir`.
    const std::size_t slash = file.rfind('/');
    const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
    TV_ASSERT(slen >= 0 && base.size() > (size_t)slen);
    const std::string suffix = base.substr(base.size() - slen);
    // For example dir "/tmp", file "out/calls.vcf.gz" and slen 7 give "/tmp/calls_XXXXXX.vcf.gz";
    // mkstemps replaces the six X's and leaves the 7-character suffix.
    std::string path = dir + "/" + base.substr(0, base.size() - slen) + "_XXXXXX" + suffix;
    std::unique_ptr<char[]> tmpl(new char[path.size() + 1]);
    memcpy(tmpl.get(), path.c_str(), path.size() + 1);
    int fd = mkstemps(tmpl.get(), slen);
    if (fd < 0)
        throw RuntimeError(TV_FORMAT_ERR("Failed to create temporary file %s: %s", path.c_str(),
                                         strerror(errno)));
    // The descriptor is closed at once; the empty file stays behind and reserves the name for the
    // caller to open later.
    close(fd);
    return tmpl.get();
}

Algo::Engine::~Engine() = default;

void Algo::Engine::init() {
    begin = ctx->shard.start;
    end = ctx->shard.end;
}

// The default body does nothing but assert that the algo takes part in the no-coordinate shard.
void Algo::Engine::exec_no_coor() { TV_ASSERT(!algo->ignoreNoCoor()); }

std::string Algo::Engine::tempfile(const std::string& file, int slen) const {
    TV_ASSERT(slen >= 0 && file.size() > (size_t)slen);
    const std::size_t cut = file.size() - slen;
    // For example "calls.vcf.gz" with slen 7 in shard 3 becomes "calls_3.vcf.gz", which
    // Algo::tempfile then turns into "<tempDir>/calls_3_XXXXXX.vcf.gz".
    std::string named = file.substr(0, cut) + "_" + std::to_string(ctx->shard.index) + file.substr(cut);
    return Algo::tempfile(ctx->tempDir, named, slen);
}

Algo::Result::~Result() = default;

}  // namespace talvoren
