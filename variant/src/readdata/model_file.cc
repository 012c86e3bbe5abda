/*
 * Reads and writes model containers: leading "#" header lines, then a zlib stream that is usually
 * base64-encoded. load_model_data gets the bytes from a plain file or, when opening fails with
 * ENOTDIR, from a member of an ar archive. It then splits off the header lines, base64-decodes the
 * rest and inflates it. save_model_data runs the same steps in reverse. load_model_json parses the
 * loaded text as JSON, and model_json_get_string copies string members out into malloc'd memory
 * for plain-function callers.
 */
#include "readdata/model_file.h"

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/http/url_text.h"
#include "readdata/archive_file.h"

namespace talvoren {

// Holds the header lines, the inflated text and the parsed document, in that order of production.
struct ModelJson {
    std::string header;
    std::string data;
    nlohmann::json json;
};

namespace {

// Deleter so that every early return closes the file; save_model_data releases it instead to check
// fclose itself.
struct FileClose {
    void operator()(FILE* f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileClose>;

// Runs a deflate or inflate stream over `in` in 4096-byte output steps while
// it answers Z_OK; true when the last call ended the stream.
template <class Step>
bool run_stream(z_stream& zs, const std::vector<char>& in, std::vector<char>& out, Step step) {
    // The output goes through a fixed stack buffer, so input of any size is processed in 4096-byte
    // rounds. Z_BUF_ERROR or any other code ends the loop and gives false.
    unsigned char buf[4096];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = uInt(in.size());
    int r;
    do {
        zs.next_out = buf;
        zs.avail_out = sizeof buf;
        r = step(&zs);
        // Only the bytes produced in this round are appended: if the step filled 1000 bytes,
        // avail_out is 3096 and 4096 - 3096 = 1000 bytes are kept.
        out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
    } while (r == Z_OK);
    return r == Z_STREAM_END;
}

// Reads the whole of `path`, or of the ar member it names; errno on failure.
bool read_model_bytes(const std::string& path, std::string& text) {
    // Cleared so a short fread that leaves errno unset can be told apart and reported as EIO.
    errno = 0;
    File f(fopen(path.c_str(), "rb"));
    if (f) {
        if (fseek(f.get(), 0, SEEK_END) != 0) return false;
        long size = ftell(f.get());
        if (size < 0 || fseek(f.get(), 0, SEEK_SET) != 0) return false;
        text.resize(size_t(size));
        if (size > 0 && fread(&text[0], 1, size_t(size), f.get()) != size_t(size)) {
            if (errno == 0) errno = EIO;
            return false;
        }
        return true;
    }
    // ENOTDIR means a leading component is a regular file, as with "models.a/snp.model" when
    // models.a is a file; any other error is final.
    if (errno != ENOTDIR) return false;
    // Some leading component is a file: an ar archive and a member name.
    size_t slash = path.rfind('/');
    // With no slash, or only a leading one, there is no archive part to open.
    if (slash == std::string::npos || slash == 0) {
        errno = ENOENT;
        return false;
    }
    std::unique_ptr<ArchiveFile> ar = ArchiveFile::open(path.substr(0, slash).c_str(), "r");
    if (!ar) return false;
    const std::string member = path.substr(slash + 1);
    ArchiveMember m;
    for (;;) {
        // The members are scanned in order; the end of the archive or a read error gives ENOENT.
        if (ar->next(&m) < 0 || !m.name) {
            errno = ENOENT;
            return false;
        }
        // Names are matched by length and bytes, so a member name need not be NUL-terminated.
        if (size_t(m.name_length) == member.size() && memcmp(m.name, member.data(), member.size()) == 0) break;
    }
    text.resize(size_t(m.size));
    if (m.size > 0 && ar->read(&m, &text[0], size_t(m.size)) != m.size) {
        if (errno == 0) errno = EIO;
        return false;
    }
    return true;
}

}  // namespace

bool zlib_compress(const std::vector<char>& in, std::vector<char>& out) {
    out.clear();
    z_stream zs{};
    if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
    bool ok = run_stream(zs, in, out, [](z_stream* s) { return deflate(s, Z_FINISH); });
    deflateEnd(&zs);
    return ok;
}

bool zlib_decompress(const std::vector<char>& in, std::vector<char>& out) {
    out.clear();
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    bool ok = run_stream(zs, in, out, [](z_stream* s) { return inflate(s, Z_NO_FLUSH); });
    inflateEnd(&zs);
    return ok;
}

bool load_model_data(const std::string& path, std::string& header, std::string& data) {
    std::string text;
    if (!read_model_bytes(path, text)) {
        fprintf(stderr, "Failed to load model file %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    size_t pos = 0;
    // Each line starting with "#" joins the header with its newline. For "#a\n#b\nQUJD" the header
    // gains "#a\n#b\n" and the payload is "QUJD"; a last header line without a newline runs to the
    // end.
    while (pos < text.size() && text[pos] == '#') {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl + 1;
        header.append(text, pos, end - pos);
        pos = end;
    }
    std::string payload = text.substr(pos);
    std::vector<unsigned char> decoded;
    // A positive count uses that many decoded bytes. Otherwise the payload's own bytes are
    // inflated, so a raw zlib stream also loads.
    int n = base64_decode(payload, decoded);
    std::vector<char> compressed;
    if (n > 0)
        compressed.assign(decoded.begin(), decoded.begin() + n);
    else
        compressed.assign(payload.begin(), payload.end());
    std::vector<char> expanded;
    if (!zlib_decompress(compressed, expanded)) {
        fprintf(stderr, "Failed to decode model data\n");
        return false;
    }
    data.assign(expanded.begin(), expanded.end());
    return true;
}

bool save_model_data(const std::string& path, const std::string& header, const std::string& data) {
    std::vector<char> compressed;
    if (!zlib_compress(std::vector<char>(data.begin(), data.end()), compressed)) {
        fprintf(stderr, "Failed to encode model data\n");
        return false;
    }
    std::string payload = base64_encode(compressed.data(), uint32_t(compressed.size()), false);
    File f(fopen(path.c_str(), "wb"));
    if (!f) {
        fprintf(stderr, "Failed to create model file %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    // An empty string counts as written without calling fwrite.
    auto put = [&](const std::string& s) { return s.empty() || fwrite(s.data(), 1, s.size(), f.get()) == s.size(); };
    // Short-circuit order: header, then a newline only for a non-empty header lacking one (header
    // "#v1" writes "#v1" then "\n"), then the payload.
    bool ok = put(header) && (header.empty() || header.back() == '\n' || put("\n")) && put(payload);
    // Closing flushes: a failure there is a failed write too.
    int closed = fclose(f.release());
    // A failure in fwrite or in the flush done by fclose is reported the same way.
    if (!ok || closed != 0) {
        fprintf(stderr, "Failed to write to model file %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    return true;
}

bool load_model_file(const std::string& path, std::string& header, std::string& data) {
    return load_model_data(path, header, data);
}

bool save_model_file(const std::string& path, const std::string& header, const std::string& data) {
    return save_model_data(path, header, data);
}

ModelJson* load_model_json(const char* path) {
    // The unique_ptr frees the model on both failure paths; release hands ownership to the caller
    // only on success.
    std::unique_ptr<ModelJson> m(new ModelJson());
    if (!load_model_data(path, m->header, m->data)) return nullptr;
    try {
        // Invalid JSON throws, which is turned into the one message and a null result.
        m->json = nlohmann::json::parse(m->data);
    } catch (const nlohmann::json::exception&) {
        fprintf(stderr, "Failed to parse model data\n");
        return nullptr;
    }
    return m.release();
}

int model_json_get_string(ModelJson* model, const char* key, char** value) {
    if (!model) return -1;
    if (!model->json.is_object()) return 0;
    auto it = model->json.find(key);
    if (it == model->json.end() || !it->is_string()) return 0;
    const std::string& s = it->get_ref<const std::string&>();
    char* copy = static_cast<char*>(malloc(s.size() + 1));
    // On allocation failure 0 is returned and `*value` is left untouched.
    if (!copy) return 0;
    memcpy(copy, s.data(), s.size());
    copy[s.size()] = '\0';
    *value = copy;
    // An empty string member also gives 0, yet `*value` is set to a new empty string that the
    // caller must still free.
    return int(s.size());
}

void model_json_free(ModelJson* model) { delete model; }

}  // namespace talvoren
