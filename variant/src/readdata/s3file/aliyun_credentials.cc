/*
 * Loads OSS credentials from a profile in a JSON configuration file under the home directory, or
 * from role credentials served by the instance-metadata endpoint. The constructor picks the source
 * and mode, fills in the region and keys, and publishes the keys as an immutable shared snapshot.
 * refresh re-reads the same source, gated by stamp_: the file's modification time for a file, the
 * credentials' expiry for a role. It publishes only complete key pairs.
 */
#include "readdata/s3file/aliyun_credentials.h"

#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/exception.h"
#include "readdata/s3file/metadata_client.h"

namespace talvoren {

namespace {

std::atomic<AliyunCredentials*> g_instance{nullptr};
std::mutex g_instance_mutex;

std::string value_of(const std::map<std::string, std::string>& m, const char* key) {
    auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

}  // namespace

int read_aliyun_profile(const std::string& path, const std::string& profile,
                        std::map<std::string, std::string>& out, int64_t* stamp) {
    // With a stamp, the file is re-read only when now is more than 300 seconds past the stamp and
    // the modification time is newer. The stamp then takes that time; a stamp of 0 passes both
    // tests.
    if (stamp) {
        int64_t now = static_cast<int64_t>(std::time(nullptr));
        if (*stamp + 300 >= now) return 1;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return -1;
        if (static_cast<int64_t>(st.st_mtime) <= *stamp) return 1;
        *stamp = static_cast<int64_t>(st.st_mtime);
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return -1;
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (doc.is_discarded()) return -1;
    try {
        nlohmann::json name = profile;
        // An empty name selects the profile named by the file's "current" member; at throws when
        // that member is absent, and the throw is caught below.
        if (profile.empty()) {
            const nlohmann::json& current = doc.at("current");
            if (!current.is_string()) return -1;
            name = current;
        }
        if (!doc.is_object() || !doc.contains("profiles")) return -1;
        // The first entry with a matching name wins; null entries are skipped and any other
        // non-object entry fails the whole read.
        for (const nlohmann::json& entry : doc.at("profiles")) {
            if (entry.is_null()) continue;
            if (!entry.is_object()) return -1;
            auto n = entry.find("name");
            if (n == entry.end() || *n != name) continue;
            for (auto it = entry.begin(); it != entry.end(); ++it)
                if (it->is_string()) out[it.key()] = it->get<std::string>();
            return 0;
        }
    } catch (const nlohmann::json::exception&) {
        return -1;
    }
    return -1;
}

int fetch_ram_role_credentials(std::string out[3], const std::string& role, int64_t* expiry) {
    // Held credentials are kept while now plus 299 seconds is still before the expiry; an expiry
    // of 0 always forces a fetch.
    if (expiry && static_cast<int64_t>(std::time(nullptr)) + 299 < *expiry) return 1;
    std::string path = "/latest/meta-data/ram/security-credentials/";
    std::string body;
    // Without a role name, the first request lists the role, and its body is appended to the same
    // path for the second request.
    if (role.empty()) {
        if (!metadata_get(kAliyunMetadataHost, path, body)) return -1;
        path += body;
    } else {
        path += role;
    }
    if (!metadata_get(kAliyunMetadataHost, path, body)) return -1;
    nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return -1;
    auto code = doc.find("Code");
    if (code == doc.end() || !code->is_string() || code->get<std::string>() != "Success") return -1;
    auto expiration = doc.find("Expiration");
    if (expiration != doc.end()) {
        if (!expiration->is_string()) return -1;
        int64_t when = 0;
        if (expiry && parse_expiry_time(expiration->get<std::string>(), when)) *expiry = when;
    }
    static const char* const kFields[] = {"AccessKeyId", "AccessKeySecret", "SecurityToken"};
    std::string values[3];
    for (int i = 0; i < 3; ++i) {
        auto f = doc.find(kFields[i]);
        if (f == doc.end() || !f->is_string()) return -1;
        values[i] = f->get<std::string>();
    }
    // out is written only once all three fields are present, so a partial response leaves the
    // caller's values untouched.
    for (int i = 0; i < 3; ++i) out[i] = std::move(values[i]);
    return 0;
}

AliyunCredentials::AliyunCredentials(int sources, const char* profile) : sources_(sources) {
    const bool env = (sources & kEnvironment) != 0;
    const bool files = (sources & kFiles) != 0;
    const bool metadata = (sources & kMetadata) != 0;
    AliyunKeys keys;

    if (profile) {
        profile_ = profile;
    } else if (env) {
        if (const char* named = std::getenv("ALI_PROFILE")) profile_ = named;
    }
    std::string home = home_directory(env);

    std::map<std::string, std::string> entry;
    if (files && !home.empty()) {
        credentials_source_ = home + "/.aliyun/config.json";
        if (read_aliyun_profile(credentials_source_, profile_, entry, nullptr) != 0) {
            credentials_source_.clear();
            entry.clear();
        }
    }
    // With no usable profile the mode is instance-role; a profile lacking a mode member gives an
    // empty mode, which the final branch rejects.
    std::string mode = entry.empty() ? "EcsRamRole" : value_of(entry, "mode");
    if (mode == "AK" || mode == "StsToken") {
        keys.access_key_id = value_of(entry, "access_key_id");
        keys.access_key_secret = value_of(entry, "access_key_secret");
        keys.security_token = value_of(entry, "sts_token");
        region_ = value_of(entry, "region_id");
    } else if (mode == "EcsRamRole") {
        role_name_ = value_of(entry, "ram_role_name");
        region_ = value_of(entry, "region_id");
        // "." marks the role source for refresh; clearing it after a failed fetch turns renewal
        // off.
        credentials_source_ = ".";
        std::string fetched[3];
        if (metadata && fetch_ram_role_credentials(fetched, role_name_, &stamp_) == 0) {
            keys.access_key_id = fetched[0];
            keys.access_key_secret = fetched[1];
            keys.security_token = fetched[2];
        } else {
            credentials_source_.clear();
        }
    } else {
        throw RuntimeError("Unsupported auth mode " + mode);
    }
    if (keys.access_key_id.empty() || keys.access_key_secret.empty())
        throw RuntimeError("No aliyun credential configured");
    if (region_.empty() && metadata) {
        std::string region;
        if (metadata_get(kAliyunMetadataHost, "/latest/meta-data/region-id", region)) region_ = region;
    }
    if (region_.empty()) region_ = "cn-hangzhou";
    // The role mode appends "-internal" after any default applies, so "cn-hangzhou" becomes
    // "cn-hangzhou-internal".
    if (mode == "EcsRamRole") region_ += "-internal";
    publish(std::move(keys));
}

AliyunCredentials* AliyunCredentials::instance() {
    if (AliyunCredentials* p = g_instance.load(std::memory_order_acquire)) return p;
    // Construction happens outside the lock; a thread that loses the race returns the stored
    // instance, and made destroys its own.
    auto made = std::make_unique<AliyunCredentials>(-1, nullptr);
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (AliyunCredentials* p = g_instance.load(std::memory_order_acquire)) return p;
    g_instance.store(made.get(), std::memory_order_release);
    return made.release();  // lives until the process ends
}

std::shared_ptr<const AliyunKeys> AliyunCredentials::keys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return keys_;
}

void AliyunCredentials::publish(AliyunKeys keys) {
    auto fresh = std::make_shared<const AliyunKeys>(std::move(keys));
    std::lock_guard<std::mutex> lock(mutex_);
    keys_ = std::move(fresh);
}

bool AliyunCredentials::refresh() {
    if (credentials_source_.empty()) return true;
    // refresh_mutex_ serialises renewals and their use of stamp_, while keys() is served under the
    // separate mutex_.
    std::lock_guard<std::mutex> lock(refresh_mutex_);
    AliyunKeys keys;
    if (credentials_source_ == ".") {
        std::string fetched[3];
        int r = fetch_ram_role_credentials(fetched, role_name_, &stamp_);
        if (r < 0) return false;
        if (r > 0) return true;
        keys = AliyunKeys{fetched[0], fetched[1], fetched[2]};
    } else {
        std::map<std::string, std::string> entry;
        int r = read_aliyun_profile(credentials_source_, profile_, entry, &stamp_);
        if (r < 0) return false;
        if (r > 0) return true;
        std::string mode = value_of(entry, "mode");
        if (mode != "AK" && mode != "StsToken") return false;
        keys.access_key_id = value_of(entry, "access_key_id");
        keys.access_key_secret = value_of(entry, "access_key_secret");
        keys.security_token = value_of(entry, "sts_token");
    }
    // A renewal without a key pair keeps the keys in use.
    if (keys.access_key_id.empty() || keys.access_key_secret.empty()) return false;
    publish(std::move(keys));
    return true;
}

}  // namespace talvoren
