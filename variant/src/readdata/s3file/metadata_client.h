#pragma once
// Requests to the cloud machines' instance-metadata services, shared by the
// AWS and Aliyun credential look-ups.

#include <cstdint>
#include <string>

namespace talvoren {

// The fixed, link-local addresses of the two metadata services.
extern const char* const kAWSMetadataHost;
extern const char* const kAliyunMetadataHost;

// One GET of `path` from the metadata service at `host`: a fresh client, never
// through a proxy, the connection closed afterwards, short connect and read
// time-outs so that a machine outside the cloud answers quickly. True with the
// body when the exchange completed with status 200.
bool metadata_get(const std::string& host, const std::string& path, std::string& body);

// Parses a credential expiry, "20240305T101500Z" or "2024-03-05T10:15:00Z",
// as UTC seconds; false when the text is neither.
bool parse_expiry_time(const std::string& text, int64_t& seconds);

// The home directory: HOME when `use_env` and set, else the effective user's
// entry of the password database; empty when there is none.
std::string home_directory(bool use_env);

}  // namespace talvoren
