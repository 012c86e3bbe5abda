/*
 * Signs S3 requests with Signature Version 4 and keeps track of the bucket's region.
 * aws_sign_request sets the date, payload-hash, token and Host fields, builds the canonical
 * request from the method, path, query and signed fields, hashes it into the string to sign, and
 * derives the signing key from the secret through date, region, service and "aws4_request".
 * AWSAuth::sign renews the shared credentials, takes a key snapshot and signs in the region that
 * AWSAuth::redirect learnt. redirect records that region by cutting the host back to the bucket,
 * so the next signing rebuilds the host.
 */
#include "readdata/s3file/aws_auth.h"

#include <map>
#include <vector>

#include "base/compat/hash_encode.h"
#include "readdata/s3file/aws_credentials.h"

namespace talvoren {

const char* const kAWSEndpointSuffix = ".amazonaws.com";

void aws_sign_request(HTTPRequest& request, const std::string& service, const std::string& region,
                      const AWSKeys& keys, std::time_t now) {
    struct tm tm;
    gmtime_r(&now, &tm);
    char stamp[32];
    // The stamp has the form YYYYMMDD'T'HHMMSS'Z' in UTC; its first eight characters are the date
    // used in the scope and in the first key derivation.
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    const std::string time_text = stamp;
    const std::string date = time_text.substr(0, 8);
    const std::string payload_hash = compat::to_hex(compat::sha256(request.body));

    request.headers["X-Amz-Date"] = time_text;
    request.headers["X-Amz-Content-SHA256"] = payload_hash;
    // A token left from keys that had one would be sent and signed with keys
    // that have none, and the store would refuse every request.
    if (!keys.session_token.empty())
        request.headers["X-Amz-Security-Token"] = keys.session_token;
    else
        request.headers.erase("X-Amz-Security-Token");
    request.method = compat::to_upper(request.method);
    // A bare bucket host is expanded to its virtual-hosted endpoint, e.g. "mybucket" with service
    // "s3" and region "us-east-1" becomes "mybucket.s3.us-east-1.amazonaws.com"; a host already
    // under the suffix is kept as it is.
    if (!compat::ends_with(request.host, kAWSEndpointSuffix))
        request.host = request.host + "." + service + "." + region + kAWSEndpointSuffix;
    request.headers["Host"] = request.host;

    // The map sorts the signed fields by lowercase name, which fixes the order of both the
    // canonical field lines and the SignedHeaders list; only Host, Content-Type and x-amz-* fields
    // are signed, so other fields can change without breaking the signature.
    std::map<std::string, std::string> signed_fields;
    for (const auto& field : request.headers) {
        std::string name = compat::to_lower(field.first);
        if (name == "host" || name == "content-type" || name.compare(0, 6, "x-amz-") == 0)
            signed_fields[name] = compat::trim(field.second);
    }
    std::vector<std::string> canonical{request.method, request.path, request.query};
    std::string signed_list;
    for (const auto& field : signed_fields) {
        canonical.push_back(field.first + ":" + field.second);
        if (!signed_list.empty()) signed_list += ';';
        signed_list += field.first;
    }
    // The empty entry closes the block of field lines before the signed-field list and the payload
    // hash, as the canonical request form expects.
    canonical.push_back("");
    canonical.push_back(signed_list);
    canonical.push_back(payload_hash);

    const std::string scope = date + "/" + region + "/" + service + "/aws4_request";
    const std::vector<std::string> to_sign{"AWS4-HMAC-SHA256", time_text, scope, compat::to_hex(compat::sha256_lines(canonical))};
    // Each HMAC narrows the key to one scope element, in the scope string's own order; a date,
    // region or service that differs from the scope yields a signature the store refuses.
    std::string key = compat::hmac_sha256("AWS4" + keys.secret_access_key, date);
    key = compat::hmac_sha256(key, region);
    key = compat::hmac_sha256(key, service);
    key = compat::hmac_sha256(key, "aws4_request");
    const std::string signature = compat::to_hex(compat::hmac_sha256_lines(key, to_sign));
    request.headers["Authorization"] = "AWS4-HMAC-SHA256 Credential=" + keys.access_key_id + "/" + scope +
                                       ", SignedHeaders=" + signed_list + ", Signature=" + signature;
}

void AWSAuth::sign(HTTPRequest& request) {
    // The result of refresh is ignored, so when renewal fails the keys already published are used.
    credentials_->refresh();
    std::shared_ptr<const AWSKeys> keys = credentials_->keys();
    aws_sign_request(request, service_, region_.empty() ? credentials_->region() : region_, *keys,
                     std::time(nullptr));
}

void AWSAuth::redirect(HTTPRequest& request, const HTTPResponse& response) {
    auto region = response.headers.find("x-amz-bucket-region");
    if (region != response.headers.end()) {
        // Cutting at ".s3." undoes the expansion made when signing, e.g.
        // "mybucket.s3.us-east-1.amazonaws.com" becomes "mybucket", so the next sign() rebuilds
        // the host in the region learnt here.
        std::size_t cut = request.host.find("." + service_ + ".");
        if (cut != std::string::npos) request.host.resize(cut);
        region_ = region->second;
    }
    const std::string open_tag = "<Endpoint>", close_tag = "</Endpoint>";
    std::size_t open = response.body.find(open_tag);
    std::size_t close = response.body.find(close_tag);
    // The length check keeps the substring length from going negative when the closing tag comes
    // first; an endpoint found here replaces the host whole, and if it ends in the suffix, signing
    // leaves it unchanged.
    if (open != std::string::npos && close != std::string::npos && close >= open + open_tag.size())
        request.host = response.body.substr(open + open_tag.size(), close - open - open_tag.size());
    HTTPAuth::redirect(request, response);
}

}  // namespace talvoren
