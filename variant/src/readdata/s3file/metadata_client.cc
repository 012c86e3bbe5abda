/*
 * Sends single, short-lived GETs to the instance-metadata services and parses the expiry times and
 * home directory that the credential look-ups need.
 */
#include "readdata/s3file/metadata_client.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <vector>

#include "base/http/http_client.h"

namespace talvoren {

const char* const kAWSMetadataHost = "169.254.169.254";
const char* const kAliyunMetadataHost = "100.100.100.200";

namespace {
// The services answer within milliseconds on a cloud machine; anywhere else
// nothing answers at all.
constexpr int kMetadataConnectTimeoutMs = 1000;
constexpr int kMetadataIOTimeoutMs = 3000;
}  // namespace

bool metadata_get(const std::string& host, const std::string& path, std::string& body) {
    HTTPClientSettings settings;
    settings.connect_timeout_ms = kMetadataConnectTimeoutMs;
    settings.io_timeout_ms = kMetadataIOTimeoutMs;
    HTTPClient client(settings);
    HTTPAuth auth;
    HTTPRequest request;
    request.method = "GET";
    request.scheme = "http";
    request.host = host;
    request.path = path;
    request.direct = 1;
    request.close = 1;
    HTTPResponse response;
    // 1 << 20 is passed as the largest body to accept, and any status other than 200 counts as
    // failure.
    if (!client.request(request, response, auth, 1 << 20) || response.status != 200) return false;
    body = std::move(response.body);
    return true;
}

bool parse_expiry_time(const std::string& text, int64_t& seconds) {
    for (const char* pattern : {"%Y%m%dT%H%M%SZ", "%Y-%m-%dT%H:%M:%SZ"}) {
        struct tm tm = {};
        const char* end = strptime(text.c_str(), pattern, &tm);
        // The whole text must match, so trailing characters reject that form; tm = {} leaves
        // fields the pattern does not set at zero.
        if (end && *end == '\0') {
            seconds = static_cast<int64_t>(timegm(&tm));
            return true;
        }
    }
    return false;
}

std::string home_directory(bool use_env) {
    if (use_env) {
        // A HOME that is set but empty is returned as it is, and the caller then finds no home.
        if (const char* home = std::getenv("HOME")) return home;
    }
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no limit, and 16384 bytes is used instead.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry, *found = nullptr;
    // An unknown user or a null home field yields the empty string.
    if (getpwuid_r(geteuid(), &entry, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "";
}

}  // namespace talvoren
