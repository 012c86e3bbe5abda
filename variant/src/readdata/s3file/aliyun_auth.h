#pragma once
// The OSS header signature (version 1): HMAC-SHA1 over the request's string to
// sign, sent as "Authorization: OSS <key id>:<signature>".

#include <ctime>
#include <string>

#include "base/http/http_client.h"

namespace talvoren {

class AliyunCredentials;
struct AliyunKeys;

// The public domain under which the store's regional endpoints live.
extern const char* const kOSSEndpointSuffix;

class AliyunAuth : public HTTPAuth {
public:
    AliyunAuth(AliyunCredentials* credentials, std::string service)
        : credentials_(credentials), service_(std::move(service)) {}

    // Renews the credentials when due, then signs with a snapshot of the keys.
    void sign(HTTPRequest& request) override;

private:
    AliyunCredentials* credentials_;  // process-wide, not owned
    std::string service_;
};

// Signs `request` at time `now` for the store of `region`.
void oss_sign_request(HTTPRequest& request, const std::string& service, const std::string& region,
                      const AliyunKeys& keys, std::time_t now);

// HMAC-SHA1 of `data` under `key`, base64 on one line.
std::string hmac_sha1_base64(const std::string& key, const std::string& data);
// MD5 of `data`, base64 on one line.
std::string md5_base64(const std::string& data);

}  // namespace talvoren
