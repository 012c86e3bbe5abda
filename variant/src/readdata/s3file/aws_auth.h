#pragma once
// Signature Version 4 ("AWS4-HMAC-SHA256") signing of S3 requests, and the
// handling of the store's redirects to a bucket's own region.

#include <ctime>
#include <string>

#include "base/http/http_client.h"

namespace talvoren {

class AWSCredentials;
struct AWSKeys;

// The public domain under which the store's regional endpoints live.
extern const char* const kAWSEndpointSuffix;

class AWSAuth : public HTTPAuth {
public:
    AWSAuth(AWSCredentials* credentials, std::string service, std::string region)
        : credentials_(credentials), service_(std::move(service)), region_(std::move(region)) {}

    // Renews the credentials when due, then signs with a snapshot of the keys
    // in the learnt region (or the credentials' region).
    void sign(HTTPRequest& request) override;
    // Learns the bucket's region or endpoint from the answer, then follows Location.
    void redirect(HTTPRequest& request, const HTTPResponse& response) override;

    const std::string& region() const { return region_; }

private:
    AWSCredentials* credentials_;  // process-wide, not owned
    std::string service_;
    std::string region_;
};

// Signs `request` at time `now`: date and payload-hash fields, the bucket's
// virtual-hosted endpoint host, and the "Authorization" field.
void aws_sign_request(HTTPRequest& request, const std::string& service, const std::string& region,
                      const AWSKeys& keys, std::time_t now);

}  // namespace talvoren
