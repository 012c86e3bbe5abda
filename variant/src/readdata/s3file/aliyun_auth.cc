/*
 * Signs OSS requests with the version-1 header scheme. The request first gets its Date,
 * Content-MD5, security-token and Host headers. A string to sign is then built from the method,
 * body digest, content type, date, the sorted x-oss- headers and the bucket-qualified resource,
 * and its HMAC-SHA1 under the secret becomes the Authorization header. AliyunAuth::sign supplies
 * the process credentials, renewing them first and signing with one snapshot of the keys, so a
 * concurrent renewal cannot mix one key id with another secret.
 */
#include "readdata/s3file/aliyun_auth.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <map>

#include "base/compat/hash_encode.h"
#include "base/http/url_text.h"
#include "readdata/s3file/aliyun_credentials.h"

namespace talvoren {

const char* const kOSSEndpointSuffix = ".aliyuncs.com";

namespace {

// The date as the signature wants it, in English whatever the locale:
// "Tue, 05 Mar 2024 10:15:00 GMT".
std::string http_date(std::time_t now) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tm;
    // gmtime_r fills a caller-owned tm in UTC, so concurrent signers do not share the static
    // buffer that gmtime uses.
    gmtime_r(&now, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

}  // namespace

std::string hmac_sha1_base64(const std::string& key, const std::string& data) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), mac, &len);
    // EVP_MAX_MD_SIZE is large enough for any digest; len holds the 20 bytes SHA-1 actually wrote,
    // and only those are encoded.
    return base64_encode(mac, len, true);
}

std::string md5_base64(const std::string& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
    return base64_encode(digest, len, true);
}

void oss_sign_request(HTTPRequest& request, const std::string& service, const std::string& region,
                      const AliyunKeys& keys, std::time_t now) {
    const std::string date = http_date(now);
    request.headers["Date"] = date;
    std::string content_md5, content_type;
    // A bodiless request carries neither header and contributes an empty line for each to the
    // string to sign.
    if (request.body.empty()) {
        request.headers.erase("Content-MD5");
        request.headers.erase("Content-Type");
    } else {
        content_md5 = md5_base64(request.body);
        request.headers["Content-MD5"] = content_md5;
        content_type = request.headers["Content-Type"];
    }
    if (keys.security_token.empty())
        request.headers.erase("X-OSS-Security-Token");
    else
        request.headers["X-OSS-Security-Token"] = keys.security_token;
    request.method = compat::to_upper(request.method);

    std::size_t bucket_length = request.host.size();
    // A host without the endpoint suffix is taken as a bare bucket name: "b" with service "oss"
    // and region "cn-hangzhou" becomes "b.oss-cn-hangzhou.aliyuncs.com", and bucket_length stays
    // 1, the original size. For a full endpoint host, the bucket is its first label.
    if (!compat::ends_with(request.host, kOSSEndpointSuffix)) {
        request.host = request.host + "." + service + "-" + region + kOSSEndpointSuffix;
    } else {
        bucket_length = request.host.find('.');
    }
    if (request.path.empty()) request.path = "/";
    request.headers["Host"] = request.host;

    // Names are lower-cased and the map sorts them, so the canonical block lists each x-oss- name
    // once, in byte order, each line ending in a newline.
    std::map<std::string, std::string> oss_fields;
    for (const auto& field : request.headers) {
        std::string name = compat::to_lower(field.first);
        if (name.compare(0, 6, "x-oss-") == 0) oss_fields[name] = field.second;
    }
    std::string canonical_headers;
    for (const auto& field : oss_fields) canonical_headers += field.first + ":" + field.second + "\n";

    // The signed resource is "/" plus the bucket plus the path, followed by every query parameter
    // in key order.
    std::string resource = "/" + request.host.substr(0, bucket_length) + request.path;
    if (!request.query.empty()) {
        std::map<std::string, std::string> params;
        parse_key_values(request.query, params, '&', '=');
        char sep = '?';
        for (const auto& p : params) {
            resource += sep + p.first + "=" + p.second;
            sep = '&';
        }
    }
    const std::string to_sign = request.method + "\n" + content_md5 + "\n" + content_type + "\n" + date + "\n" +
                                canonical_headers + resource;
    request.headers["Authorization"] =
        "OSS " + keys.access_key_id + ":" + hmac_sha1_base64(keys.access_key_secret, to_sign);
}

void AliyunAuth::sign(HTTPRequest& request) {
    credentials_->refresh();
    std::shared_ptr<const AliyunKeys> keys = credentials_->keys();
    // The shared_ptr keeps this snapshot alive even if a renewal publishes new keys while signing.
    oss_sign_request(request, service_, credentials_->region(), *keys, std::time(nullptr));
}

}  // namespace talvoren
