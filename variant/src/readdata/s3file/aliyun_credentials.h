#pragma once
// The process-wide Aliyun credentials for OSS requests: a profile of the cloud
// command-line tools' JSON configuration file, or the role credentials of the
// instance-metadata service, renewed before each signing.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace talvoren {

// One consistent set of keys; signers hold a snapshot (see AWSKeys).
struct AliyunKeys {
    std::string access_key_id;
    std::string access_key_secret;
    std::string security_token;  // may be empty
};

class AliyunCredentials {
public:
    enum : int { kMetadata = 1, kFiles = 2, kEnvironment = 4 };

    // Loads the credentials; `profile` may be null. Throws RuntimeError.
    AliyunCredentials(int sources, const char* profile);

    // The process-wide instance, built on first use with every source; never null.
    static AliyunCredentials* instance();

    // True when the credentials are current (nothing to renew, not yet due, or
    // renewed); false when a due renewal failed and the old keys stay.
    bool refresh();

    std::shared_ptr<const AliyunKeys> keys() const;
    const std::string& region() const { return region_; }
    // The configuration file, "." for instance-role credentials, or empty.
    const std::string& credentials_source() const { return credentials_source_; }
    const std::string& profile() const { return profile_; }
    const std::string& role_name() const { return role_name_; }

private:
    void publish(AliyunKeys keys);

    mutable std::mutex mutex_;  // guards keys_
    std::shared_ptr<const AliyunKeys> keys_;
    std::string region_;  // with "-internal" in the instance-role mode
    std::string credentials_source_;
    std::string profile_;
    std::string role_name_;
    std::mutex refresh_mutex_;  // one renewal at a time; guards stamp_
    int64_t stamp_ = 0;
    int sources_;
};

// Copies the string members of the named profile (or, for an empty name, the
// file's "current" one) into `out`: 0 when found, 1 when unchanged or not yet
// due (only with a stamp), -1 when the file cannot be read or parsed or lacks
// the profile.
int read_aliyun_profile(const std::string& path, const std::string& profile,
                        std::map<std::string, std::string>& out, int64_t* stamp);

// Fetches role credentials into `out` (key id, secret, token): 0 when fetched,
// 1 when those held (expiring at *expiry) are still valid, -1 on failure. An
// empty `role` takes the role the service lists.
int fetch_ram_role_credentials(std::string out[3], const std::string& role, int64_t* expiry);

}  // namespace talvoren
