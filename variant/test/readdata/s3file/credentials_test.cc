// Credential look-ups under a temporary HOME, with a local fake of the
// instance-metadata services reached through the opener's dial seam: nothing
// leaves the loopback interface.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <vector>

#include "base/exception.h"
#include "base/http/http_opener.h"
#include "readdata/s3file/aliyun_credentials.h"
#include "readdata/s3file/aws_credentials.h"
#include "readdata/s3file/metadata_client.h"
#include "support/loopback_server.h"
#include "support/test_util.h"

namespace talvoren {
namespace {

// SetUp saves and clears these variables in this order, and TearDown restores saved_[i] into
// kVars[i], so the two are matched by index.
const char* const kVars[] = {"HOME", "AWS_PROFILE", "AWS_CONFIG_FILE", "AWS_SHARED_CREDENTIALS_FILE",
                             "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                             "AWS_DEFAULT_REGION", "ALI_PROFILE", "http_proxy", "HTTP_PROXY"};

// Both metadata services in one local server; `up` false answers 404 everywhere.
struct FakeMetadata {
    // Atomic because the server thread reads it while a test case flips it.
    std::atomic<bool> up{true};
    // Counts each parsed request. Tests compare it with zero, or with an earlier reading, to tell
    // whether a credential look-up reached the metadata service.
    std::atomic<int> requests{0};
    // Put into both credential documents. The renewal test changes it to decide whether fetched
    // keys count as still valid.
    std::string expiration = "2099-03-05T10:15:00Z";
    // Serves requests on one connection until the peer stops sending or a write fails. An empty
    // answer becomes a 404 with a zero-length body.
    test::LoopbackServer server{[this](int fd) {
        test::WireRequest r;
        while (test::read_wire_request(fd, r)) {
            ++requests;
            std::string body = answer(r.target);
            std::string head = body.empty() ? "HTTP/1.1 404 Not Found\r\n" : "HTTP/1.1 200 OK\r\n";
            if (!test::write_all(fd, head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body))
                return;
        }
    }};

    // Each service is a two-step look-up: the role-listing path returns a role name, and that name
    // appended to the path returns the credential document. When up is false, or the path is
    // unknown, the empty answer turns into a 404.
    std::string answer(const std::string& path) const {
        if (!up) return "";
        if (path == "/latest/meta-data/iam/security-credentials/") return "aws-role";
        if (path == "/latest/meta-data/iam/security-credentials/aws-role")
            return R"({"Code":"Success","AccessKeyId":"MDKEY","SecretAccessKey":"MDSECRET","Token":"MDTOKEN",)"
                   R"("Expiration":")" + expiration + R"("})";
        // AWSSourcesInOrder expects the region eu-west-1 from this zone.
        if (path == "/latest/meta-data/placement/availability-zone") return "eu-west-1b";
        if (path == "/latest/meta-data/ram/security-credentials/") return "ecs-role";
        if (path == "/latest/meta-data/ram/security-credentials/ecs-role")
            return R"({"Code":"Success","AccessKeyId":"RAMKEY","AccessKeySecret":"RAMSECRET",)"
                   R"("SecurityToken":"RAMTOKEN","Expiration":")" + expiration + R"("})";
        // AliyunModes expects this region for an AK profile without region_id, and the same region
        // with "-internal" appended in role mode.
        if (path == "/latest/meta-data/region-id") return "cn-shanghai";
        return "";
    }
};

// The case tables hold lambdas that take the fixture and call write_home or set metadata_.up, so
// these members must be reachable from outside.
class CredentialsTest : public testing::Test {
public:  // the case tables reach the fixture through lambdas
    // The test loops call TearDown and SetUp again between cases on the same fixture, so SetUp
    // must fully reset the environment each time.
    void SetUp() override {
        for (const char* v : kVars) {
            const char* value = std::getenv(v);
            saved_.push_back(value ? std::make_pair(true, std::string(value)) : std::make_pair(false, std::string()));
            unsetenv(v);
        }
        setenv("HOME", home_.path().c_str(), 1);
        // home_ lives as long as the fixture, so files a previous case wrote under .aws or .aliyun
        // have to be removed here.
        test::run_command({"/bin/rm", "-rf", home_.path() + "/.aws", home_.path() + "/.aliyun"});
        int port = metadata_.server.port();
        // Every host that is not the loopback address is the fake metadata service.
        detail::set_dial_override([port](const std::string& host, const std::string&, detail::DialTarget& t) {
            // The loopback host gets no DialTarget. Every other host, including the real metadata
            // endpoints, is sent to the fake's port.
            if (host == "127.0.0.1") return false;
            t = {"127.0.0.1", std::to_string(port), true};
            return true;
        });
    }
    // The override is cleared before the variables are restored, so nothing dials through a lambda
    // whose fake may be gone.
    void TearDown() override {
        detail::set_dial_override(nullptr);
        for (size_t i = 0; i < saved_.size(); ++i) {
            if (saved_[i].first)
                setenv(kVars[i], saved_[i].second.c_str(), 1);
            else
                unsetenv(kVars[i]);
        }
        // Clearing saved_ means the next SetUp pushes new entries starting at index 0. Without it,
        // saved_ would grow past kVars and the restore loop would index beyond the array.
        saved_.clear();
    }
    void write_home(const std::string& relative, const std::string& text) {
        std::string path = home_.path() + "/" + relative;
        // For ".aws/config" the directory becomes home/.aws, which is created first because the
        // file's parent may not exist yet.
        std::string dir = path.substr(0, path.rfind('/'));
        test::run_command({"/bin/mkdir", "-p", dir});
        test::write_file(path, text);
    }

    test::TempDir home_;
    FakeMetadata metadata_;
    std::vector<std::pair<bool, std::string>> saved_;
};

// Each case starts from a clean environment and adds some credential sources. The case then states
// which keys and region must win, and whether the metadata service was asked at all.
TEST_F(CredentialsTest, AWSSourcesInOrder) {
    struct Case {
        const char* name;
        std::function<void(CredentialsTest&)> setup;
        // credentials_source is compared with "home" expanded to the full path of the credentials
        // file under the temporary HOME; any other value is compared literally.
        const char *id, *secret, *token, *region, *source;  // source: "home" for ~/.aws/credentials
        bool metadata_asked;
    } cases[] = {
        {"credentials file beats config keys; region from config",
         [](CredentialsTest& t) {
             t.write_home(".aws/config", "[default]\nregion = eu-central-1\naws_access_key_id=CFGKEY\n"
                                         "aws_secret_access_key=CFGSECRET\naws_session_token=CFGTOKEN\n");
             t.write_home(".aws/credentials", "[default]\naws_access_key_id = FILEKEY\n"
                                              "aws_secret_access_key = FILESECRET\n");
         },
         "FILEKEY", "FILESECRET", "", "eu-central-1", "home", false},
        {"named profile: profile section in config, bare section in credentials",
         [](CredentialsTest& t) {
             setenv("AWS_PROFILE", "dev", 1);
             t.write_home(".aws/config", "[default]\nregion=us-west-1\n[profile dev]\nregion=ap-south-1\n");
             t.write_home(".aws/credentials", "[default]\naws_access_key_id=D\naws_secret_access_key=D\n"
                                              "[dev]\naws_access_key_id=DEVKEY\naws_secret_access_key=DEVSECRET\n");
         },
         "DEVKEY", "DEVSECRET", "", "ap-south-1", "home", false},
        {"no credentials file: metadata keys win over config keys, region from the zone",
         [](CredentialsTest& t) {
             t.write_home(".aws/config", "[default]\naws_access_key_id=CFGKEY\naws_secret_access_key=CFGSECRET\n");
         },
         "MDKEY", "MDSECRET", "MDTOKEN", "eu-west-1", ".", true},
        {"environment keys and region win",
         [](CredentialsTest& t) {
             t.write_home(".aws/credentials", "[default]\naws_access_key_id=F\naws_secret_access_key=F\n");
             setenv("AWS_ACCESS_KEY_ID", "ENVKEY", 1);
             setenv("AWS_SECRET_ACCESS_KEY", "ENVSECRET", 1);
             setenv("AWS_DEFAULT_REGION", "sa-east-1", 1);
         },
         "ENVKEY", "ENVSECRET", "", "sa-east-1", "home", false},
        {"metadata service down: environment keys, default region",
         [](CredentialsTest& t) {
             t.metadata_.up = false;
             setenv("AWS_ACCESS_KEY_ID", "ENVKEY", 1);
             setenv("AWS_SECRET_ACCESS_KEY", "ENVSECRET", 1);
             setenv("AWS_SESSION_TOKEN", "ENVTOKEN", 1);
         },
         "ENVKEY", "ENVSECRET", "ENVTOKEN", "us-east-1", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restore first, then save and clear again, so each case sees only what its own setup
        // adds.
        TearDown();
        SetUp();
        // A previous case may have taken the service down and counted requests, so both are reset
        // before the setup runs.
        metadata_.up = true;
        metadata_.requests = 0;
        c.setup(*this);
        // -1 has every bit set, so every flag in the source mask that kFiles, kEnvironment and
        // kMetadata come from is enabled.
        AWSCredentials cred(-1, nullptr);
        auto keys = cred.keys();
        EXPECT_EQ(keys->access_key_id, c.id);
        EXPECT_EQ(keys->secret_access_key, c.secret);
        EXPECT_EQ(keys->session_token, c.token);
        EXPECT_EQ(cred.region(), c.region);
        EXPECT_EQ(cred.credentials_source(),
                  std::string(c.source) == "home" ? home_.path() + "/.aws/credentials" : c.source);
        EXPECT_EQ(metadata_.requests > 0, c.metadata_asked);
    }
}

// The constructor must throw a RuntimeError whose text matches each message exactly. Cases: only
// one environment key set, no source at all with the service down, a named config file that is
// missing, and a credentials file with a line that has no separator.
TEST_F(CredentialsTest, AWSFailures) {
    struct Case {
        std::function<void(CredentialsTest&)> setup;
        std::string message;
    } cases[] = {
        {[](CredentialsTest&) { setenv("AWS_ACCESS_KEY_ID", "ONLY", 1); },
         "Both environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY has to be set"},
        {[](CredentialsTest& t) { t.metadata_.up = false; }, "No aws credential configured"},
        {[](CredentialsTest&) { setenv("AWS_CONFIG_FILE", "/nonexistent/config", 1); },
         "Failed to load from AWS_CONFIG_FILE /nonexistent/config"},
        {[](CredentialsTest& t) {
             t.write_home("bad", "[default]\nno separator\n");
             setenv("AWS_SHARED_CREDENTIALS_FILE", (t.home_.path() + "/bad").c_str(), 1);
         },
         "Failed to load from AWS_SHARED_CREDENTIALS_FILE " + home_.path() + "/bad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TearDown();
        SetUp();
        metadata_.up = true;
        c.setup(*this);
        try {
            AWSCredentials cred(-1, nullptr);
            // Reached only if the constructor returned, which counts as a failure for every case
            // here.
            ADD_FAILURE() << "no exception";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// Every case loads keys from the metadata service alone, and refresh returns 1 in all of them. A
// new request is sent only when the expiry cannot be read or lies in the past. Both the dashed and
// the compact timestamp forms are accepted.
TEST_F(CredentialsTest, MetadataKeysAreRenewedOnlyNearTheirExpiry) {
    struct Case {
        const char* expiration;
        bool fetched_again;
    } cases[] = {
        {"2099-03-05T10:15:00Z", false},  // the form the service sends
        {"20990305T101500Z", false},
        {"2000-01-01T00:00:00Z", true},   // already expired
        {"soon", true},                   // unparsable: no expiry known
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expiration);
        metadata_.expiration = c.expiration;
        AWSCredentials cred(AWSCredentials::kMetadata, nullptr);
        // Read after construction, so only requests made by refresh are counted.
        int before = metadata_.requests;
        EXPECT_EQ(cred.refresh(), 1);
        EXPECT_EQ(metadata_.requests > before, c.fetched_again);
        EXPECT_EQ(cred.keys()->access_key_id, "MDKEY");
    }
    int64_t t = 0;
    ASSERT_TRUE(parse_expiry_time("2024-03-05T10:15:00Z", t));
    // Both spellings of the same instant give the same number of seconds.
    EXPECT_EQ(t, 1709633700);
    ASSERT_TRUE(parse_expiry_time("20240305T101500Z", t));
    EXPECT_EQ(t, 1709633700);
}

TEST_F(CredentialsTest, FileRenewalPublishesNewKeysAndKeepsSnapshots) {
    const std::string path = home_.path() + "/.aws/credentials";
    // Old modification times: the throttle lets every renewal look at the file.
    auto rewrite = [&](const std::string& text, const char* date) {
        write_home(".aws/credentials", text);
        test::run_command({"/usr/bin/touch", "-d", date, path});
    };
    rewrite("[default]\naws_access_key_id=OLD\naws_secret_access_key=OLDSECRET\n", "2001-01-01");
    // Only files and environment are enabled, so renewal never falls back to the metadata service.
    AWSCredentials cred(AWSCredentials::kFiles | AWSCredentials::kEnvironment, nullptr);
    auto old_keys = cred.keys();
    EXPECT_EQ(cred.refresh(), 1);  // unchanged file
    // keys() returns the same object as before, which shows that an unchanged file publishes
    // nothing new.
    EXPECT_EQ(cred.keys(), old_keys);

    rewrite("[other]\naws_access_key_id=X\naws_secret_access_key=Y\n", "2002-01-01");
    // A renewal that cannot find the profile returns 0 and keeps the published keys.
    EXPECT_EQ(cred.refresh(), 0);  // the profile is gone: the keys in use stay
    EXPECT_EQ(cred.keys()->access_key_id, "OLD");

    rewrite("[default]\naws_access_key_id=NEW\naws_secret_access_key=NEWSECRET\naws_session_token=T\n",
            "2003-01-01");
    EXPECT_EQ(cred.refresh(), 1);
    EXPECT_EQ(cred.keys()->access_key_id, "NEW");
    EXPECT_EQ(cred.keys()->session_token, "T");
    // A signer's snapshot taken before the renewal is untouched.
    EXPECT_EQ(old_keys->access_key_id, "OLD");
    EXPECT_EQ(old_keys->secret_access_key, "OLDSECRET");
}

// Lines starting with ';' or '#' are comments. Section names are matched after trimming, and a
// malformed line outside the wanted section does no harm, since the first file returns 0. An empty
// value followed by indented lines becomes a multi-line value "\na\nb". ':' works as a separator,
// and only the first '=' splits. A section that appears again later overrides earlier keys.
TEST(INISection, Reading) {
    test::TempDir dir;
    std::string path = dir.file("ini");
    test::write_file(path,
                     "; comment\n[other]\nnot a pair\n[ wanted ]\n  key = \n    a\n    b\nx:1\n# comment\n"
                     "y = 2 = 3\n[wanted]\nx=override\n");
    std::map<std::string, std::string> out;
    EXPECT_EQ(read_ini_section(path, "wanted", out, nullptr), 0);
    EXPECT_EQ(out["key"], "\na\nb");
    EXPECT_EQ(out["x"], "override");
    EXPECT_EQ(out["y"], "2 = 3");

    test::write_file(path, "[s]\nk=v\nbroken line\nafter=1\n");
    std::map<std::string, std::string> partial;
    // -1 marks a failed read; the output map keeps whatever was parsed up to that point.
    EXPECT_EQ(read_ini_section(path, "s", partial, nullptr), -1);
    EXPECT_EQ(partial["k"], "v");  // keys before the malformed line are kept
    EXPECT_EQ(partial.count("after"), 0u);

    // A 1,500-character line is read as two; the second holds no separator.
    test::write_file(path, "[s]\nk=" + std::string(1498, 'v') + "\n");
    std::map<std::string, std::string> longline;
    EXPECT_EQ(read_ini_section(path, "s", longline, nullptr), -1);

    std::map<std::string, std::string> missing;
    // A missing file also gives -1.
    EXPECT_EQ(read_ini_section(dir.file("none"), "s", missing, nullptr), -1);
    int64_t stamp = 0;
    test::write_file(path, "[s]\nk=v\n");
    test::run_command({"/usr/bin/touch", "-d", "2001-01-01", path});
    // Given a stamp, the first read stores the file's modification time and returns 0. The second
    // read with that stamp returns 1, meaning the file is unchanged.
    EXPECT_EQ(read_ini_section(path, "s", missing, &stamp), 0);
    EXPECT_GT(stamp, 0);
    EXPECT_EQ(read_ini_section(path, "s", missing, &stamp), 1);  // unchanged since
}

// The current profile comes from config.json, and ALI_PROFILE overrides it. AK and StsToken take
// region_id, or else the region-id service, or else a default when the service is down.
// EcsRamRole, and a named profile that does not exist, use the ram role keys and append
// "-internal" to the region. A null entry in profiles is skipped. A current that is not a string
// makes the file count as unreadable.
TEST_F(CredentialsTest, AliyunModes) {
    struct Case {
        const char* name;
        const char* config;  // ~/.aliyun/config.json, or null
        const char* profile_env;
        bool metadata_up;
        const char *id, *secret, *token, *region, *error;
    } cases[] = {
        {"AK profile with region",
         R"({"current":"p","profiles":[{"name":"p","mode":"AK","access_key_id":"K","access_key_secret":"S",)"
         R"("region_id":"cn-beijing"}]})",
         nullptr, true, "K", "S", "", "cn-beijing", nullptr},
        {"AK profile, region from the service",
         R"({"current":"p","profiles":[{"name":"p","mode":"AK","access_key_id":"K","access_key_secret":"S"}]})",
         nullptr, true, "K", "S", "", "cn-shanghai", nullptr},
        {"AK profile, service down: default region",
         R"({"current":"p","profiles":[{"name":"p","mode":"AK","access_key_id":"K","access_key_secret":"S"}]})",
         nullptr, false, "K", "S", "", "cn-hangzhou", nullptr},
        {"StsToken profile named by ALI_PROFILE",
         R"({"current":"p","profiles":[null,{"name":"q","mode":"StsToken","access_key_id":"K2",)"
         R"("access_key_secret":"S2","sts_token":"T2","region_id":"cn-qingdao"}]})",
         "q", true, "K2", "S2", "T2", "cn-qingdao", nullptr},
        {"role profile",
         R"({"current":"p","profiles":[{"name":"p","mode":"EcsRamRole","region_id":"cn-beijing"}]})", nullptr,
         true, "RAMKEY", "RAMSECRET", "RAMTOKEN", "cn-beijing-internal", nullptr},
        {"ALI_PROFILE names a missing profile: role mode",
         R"({"current":"p","profiles":[{"name":"p","mode":"AK","access_key_id":"K","access_key_secret":"S"}]})",
         "absent", true, "RAMKEY", "RAMSECRET", "RAMTOKEN", "cn-shanghai-internal", nullptr},
        {"unsupported mode",
         R"({"current":"p","profiles":[{"name":"p","mode":"RamRoleArn"}]})", nullptr, true, nullptr, nullptr,
         nullptr, nullptr, "Unsupported auth mode RamRoleArn"},
        {"nothing at all", nullptr, nullptr, false, nullptr, nullptr, nullptr, nullptr,
         "No aliyun credential configured"},
        {"current that is not a string: file unreadable",
         R"({"current":1,"profiles":[{"name":"p","mode":"AK","access_key_id":"K","access_key_secret":"S"}]})",
         nullptr, false, nullptr, nullptr, nullptr, nullptr, "No aliyun credential configured"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        metadata_.up = c.metadata_up;
        if (c.config) write_home(".aliyun/config.json", c.config);
        if (c.profile_env) setenv("ALI_PROFILE", c.profile_env, 1);
        try {
            AliyunCredentials cred(-1, nullptr);
            // A case that expects an error fails here if construction succeeds. ASSERT ends the
            // whole test at the first such case.
            ASSERT_EQ(c.error, nullptr);
            auto keys = cred.keys();
            EXPECT_EQ(keys->access_key_id, c.id);
            EXPECT_EQ(keys->access_key_secret, c.secret);
            EXPECT_EQ(keys->security_token, c.token);
            EXPECT_EQ(cred.region(), c.region);
        } catch (const RuntimeError& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

}  // namespace
}  // namespace talvoren
