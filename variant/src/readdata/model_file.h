#pragma once
// The model-file container: optional header lines beginning with "#", then
// the model's text compressed with zlib (zlib format) and encoded in base64,
// written in lines of 64 characters. A container may also be read from a
// member of an ar archive, named "archive/member".
//
// Every failure is reported once on standard error with its own plain text
// (these messages do not pass through the message catalog) and returns false
// or null; nothing throws.

#include <string>
#include <vector>

namespace talvoren {

// `out` is cleared and receives the zlib stream of `in` (default level).
bool zlib_compress(const std::vector<char>& in, std::vector<char>& out);
// `out` is cleared and receives the content of the zlib stream in `in`; false
// for a damaged or truncated stream (bytes after its end are ignored).
bool zlib_decompress(const std::vector<char>& in, std::vector<char>& out);

// Reads a container: appends its header lines to `header` (earlier contents
// stay in front) and replaces `data` with the model text.
bool load_model_data(const std::string& path, std::string& header, std::string& data);
// Writes `header` (a newline added when it lacks one) and `data` as a
// container at `path`, creating or truncating it.
bool save_model_data(const std::string& path, const std::string& header, const std::string& data);

// What the model readers and writers call; the arguments are forwarded unchanged.
bool load_model_file(const std::string& path, std::string& header, std::string& data);
bool save_model_file(const std::string& path, const std::string& header, const std::string& data);

// A container whose text is JSON, for plain-function callers. Owned by
// whoever holds the pointer; released with model_json_free.
struct ModelJson;
ModelJson* load_model_json(const char* path);
// -1 for a null model; the value's length when the document is an object whose
// member `key` is a string, with `*value` a new NUL-terminated copy the caller
// frees with free(); 0 otherwise (`*value` untouched).
int model_json_get_string(ModelJson* model, const char* key, char** value);
void model_json_free(ModelJson* model);

}  // namespace talvoren
