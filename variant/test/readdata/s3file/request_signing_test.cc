// S3 Signature Version 4 and the OSS header signature at fixed clocks. The
// expected signatures are the protocols' published examples, or were computed
// once with an independent implementation (Python's hmac and hashlib).

#include <gtest/gtest.h>

#include <ctime>

#include "readdata/s3file/aliyun_auth.h"
#include "readdata/s3file/aliyun_credentials.h"
#include "readdata/s3file/aws_auth.h"
#include "readdata/s3file/aws_credentials.h"

namespace talvoren {
namespace {

std::time_t utc(int y, int mo, int d, int h, int mi, int s) {
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return timegm(&tm);
}

const char* const kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(AWSSigning, PublishedExamples) {
    const AWSKeys keys{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", ""};
    struct Case {
        const char* query;
        const char* signature;
    } cases[] = {
        {"max-keys=2&prefix=J", "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7"},
        {"lifecycle=", "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        HTTPRequest req;
        req.method = "GET";
        req.scheme = "https";
        req.host = "examplebucket.s3.amazonaws.com";  // already a full endpoint: kept
        req.path = "/";
        req.query = c.query;
        aws_sign_request(req, "s3", "us-east-1", keys, utc(2013, 5, 24, 0, 0, 0));
        EXPECT_EQ(req.host, "examplebucket.s3.amazonaws.com");
        EXPECT_EQ(req.headers["X-Amz-Date"], "20130524T000000Z");
        EXPECT_EQ(req.headers["X-Amz-Content-SHA256"], kEmptyHash);
        EXPECT_EQ(req.headers["Authorization"],
                  std::string("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
                              "SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature=") +
                      c.signature);
    }
}

TEST(AWSSigning, ObjectRequestOfAFile) {
    const AWSKeys keys{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "TOKEN"};
    HTTPRequest req;
    req.method = "get";
    req.scheme = "https";
    req.host = "b";
    req.path = "/dir/x.bam";
    req.headers["Range"] = "bytes=0-1048575";
    req.headers["Connection"] = "keep-alive";
    const std::time_t when = utc(2024, 3, 5, 10, 15, 0);
    aws_sign_request(req, "s3", "eu-west-1", keys, when);
    const std::string expected =
        "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20240305/eu-west-1/s3/aws4_request, "
        "SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token, "
        "Signature=b86e9f48adb170051ba13cb51ea13ea42b61875d5bf215acac5c309fe699e86d";
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.host, "b.s3.eu-west-1.amazonaws.com");
    EXPECT_EQ(req.headers["Host"], req.host);
    EXPECT_EQ(req.headers["X-Amz-Security-Token"], "TOKEN");
    EXPECT_EQ(req.headers["Authorization"], expected);

    // A retry keeps the endpoint host and signs the same request again.
    aws_sign_request(req, "s3", "eu-west-1", keys, when);
    EXPECT_EQ(req.host, "b.s3.eu-west-1.amazonaws.com");
    EXPECT_EQ(req.headers["Authorization"], expected);

    // Keys without a token: the old token is not sent.
    const AWSKeys plain{"AKIDEXAMPLE", "secret", ""};
    aws_sign_request(req, "s3", "eu-west-1", plain, when);
    EXPECT_EQ(req.headers.count("X-Amz-Security-Token"), 0u);
    EXPECT_NE(req.headers["Authorization"].find("SignedHeaders=host;x-amz-content-sha256;x-amz-date,"),
              std::string::npos);
}

TEST(AWSSigning, ContentTypeIsTrimmedAndSigned) {
    const AWSKeys keys{"id", "secret", ""};
    HTTPRequest req;
    req.method = "PUT";
    req.host = "b";
    req.path = "/k";
    req.body = "x";
    req.headers["Content-Type"] = " text/plain ";
    aws_sign_request(req, "s3", "us-east-1", keys, utc(2024, 1, 1, 0, 0, 0));
    EXPECT_NE(req.headers["Authorization"].find("SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date,"),
              std::string::npos);
    EXPECT_EQ(req.headers["X-Amz-Content-SHA256"], "2d711642b726b04401627ca9fbac32f5c8530fb1903cc4db02258717921a4881");
}

TEST(AWSSigning, RedirectsTeachTheRegionAndEndpoint) {
    AWSAuth auth(nullptr, "s3", "");
    HTTPRequest req;
    req.method = "HEAD";
    req.scheme = "https";
    req.host = "b.s3.us-east-1.amazonaws.com";
    req.path = "/k";
    HTTPResponse moved;
    moved.status = 301;
    moved.headers["x-amz-bucket-region"] = "eu-west-1";
    auth.redirect(req, moved);
    EXPECT_EQ(req.host, "b");
    EXPECT_EQ(auth.region(), "eu-west-1");
    aws_sign_request(req, "s3", auth.region(), AWSKeys{"id", "secret", ""}, utc(2024, 1, 1, 0, 0, 0));
    EXPECT_EQ(req.host, "b.s3.eu-west-1.amazonaws.com");

    HTTPResponse endpoint;
    endpoint.status = 307;
    endpoint.body = "<Error><Code>TemporaryRedirect</Code><Endpoint>b.s3-eu-west-1.amazonaws.com</Endpoint></Error>";
    auth.redirect(req, endpoint);
    EXPECT_EQ(req.host, "b.s3-eu-west-1.amazonaws.com");
    aws_sign_request(req, "s3", auth.region(), AWSKeys{"id", "secret", ""}, utc(2024, 1, 1, 0, 0, 0));
    EXPECT_EQ(req.host, "b.s3-eu-west-1.amazonaws.com");
}

TEST(OSSSigning, PublishedSignatureAndDigests) {
    // The store's published example string to sign and signature.
    EXPECT_EQ(hmac_sha1_base64("OtxrzxIsfpFjA7SwPzILwy8Bw21TLhquhboDYROV",
                               "PUT\nODBGOERFMDMzQTczRUY3NUE3NzA5QzdFNUYzMDQxNEM=\ntext/html\n"
                               "Thu, 17 Nov 2005 18:49:58 GMT\nx-oss-magic:abracadabra\n"
                               "x-oss-meta-author:foo@bar.com\n/oss-example/nelson"),
              "26NBxoKdsyly4EDv6inkoDft/yA=");
    EXPECT_EQ(md5_base64("0123456789"), "eB5eJF1ptWaXm4bijSPyxw==");
}

TEST(OSSSigning, PutWithBodyAndMetadata) {
    const AliyunKeys keys{"LTAIEXAMPLE", "OtxrzxIsfpFjA7SwPzILwy8Bw21TLhquhboDYROV", ""};
    HTTPRequest req;
    req.method = "put";
    req.host = "oss-example";
    req.path = "/nelson";
    req.body = "0123456789";
    req.headers["Content-Type"] = "text/html";
    req.headers["x-oss-magic"] = "abracadabra";
    req.headers["X-OSS-Meta-Author"] = "foo@bar.com";
    req.headers["X-OSS-Security-Token"] = "stale";
    req.headers["Range"] = "bytes=0-1";
    oss_sign_request(req, "oss", "cn-hangzhou", keys, utc(2005, 11, 17, 18, 49, 58));
    EXPECT_EQ(req.method, "PUT");
    EXPECT_EQ(req.host, "oss-example.oss-cn-hangzhou.aliyuncs.com");
    EXPECT_EQ(req.headers["Host"], req.host);
    EXPECT_EQ(req.headers["Date"], "Thu, 17 Nov 2005 18:49:58 GMT");
    EXPECT_EQ(req.headers["Content-MD5"], "eB5eJF1ptWaXm4bijSPyxw==");
    EXPECT_EQ(req.headers.count("X-OSS-Security-Token"), 0u);
    EXPECT_EQ(req.headers["Authorization"], "OSS LTAIEXAMPLE:hD208RWMpg77svXkQRwWXS+V5KQ=");
}

TEST(OSSSigning, GetRequestsResourcesAndTokens) {
    const AliyunKeys keys{"id", "secret", "tok"};
    struct Case {
        const char *host, *path, *query;
        const char* expect_host;
    } cases[] = {
        {"mybucket", "/dir/file.bam", "", "mybucket.oss-cn-hangzhou.aliyuncs.com"},
        {"mybucket.oss-cn-hangzhou.aliyuncs.com", "", "uploads", "mybucket.oss-cn-hangzhou.aliyuncs.com"},
        {"mybucket", "/k", "b=2&a=1&a=3", "mybucket.oss-cn-hangzhou.aliyuncs.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HTTPRequest req;
        req.method = "GET";
        req.host = c.host;
        req.path = c.path;
        req.query = c.query;
        req.headers["Content-Type"] = "dropped";
        oss_sign_request(req, "oss", "cn-hangzhou", keys, utc(2024, 3, 5, 10, 15, 0));
        EXPECT_EQ(req.host, c.expect_host);
        EXPECT_EQ(req.headers.count("Content-MD5"), 0u);
        EXPECT_EQ(req.headers.count("Content-Type"), 0u);
        EXPECT_EQ(req.headers["X-OSS-Security-Token"], "tok");
        EXPECT_EQ(req.headers["Date"], "Tue, 05 Mar 2024 10:15:00 GMT");
    }
    // The string to sign, rebuilt by hand for the last two cases.
    auto signature_of = [&](const std::string& resource) {
        return "OSS id:" + hmac_sha1_base64("secret", "GET\n\n\nTue, 05 Mar 2024 10:15:00 GMT\n"
                                                      "x-oss-security-token:tok\n" + resource);
    };
    HTTPRequest uploads;
    uploads.method = "GET";
    uploads.host = "mybucket";
    uploads.query = "uploads";
    oss_sign_request(uploads, "oss", "cn-hangzhou", keys, utc(2024, 3, 5, 10, 15, 0));
    EXPECT_EQ(uploads.path, "/");
    EXPECT_EQ(uploads.headers["Authorization"], signature_of("/mybucket/?uploads="));
    HTTPRequest sorted;
    sorted.method = "GET";
    sorted.host = "mybucket";
    sorted.path = "/k";
    sorted.query = "b=2&a=1&a=3";
    oss_sign_request(sorted, "oss", "cn-hangzhou", keys, utc(2024, 3, 5, 10, 15, 0));
    EXPECT_EQ(sorted.headers["Authorization"], signature_of("/mybucket/k?a=1&b=2"));
}

}  // namespace
}  // namespace talvoren
