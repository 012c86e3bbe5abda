#pragma once
// The process-wide AWS credentials (access key id, secret, session token) and
// default region, from the shared config and credentials files, the
// instance-metadata service and the environment, renewed before each signing
// from the source the keys came from.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace talvoren {

// One consistent set of keys. Signers hold a snapshot; a renewal publishes a
// new set and never changes one that a signer may be reading.
struct AWSKeys {
    std::string access_key_id;
    std::string secret_access_key;
    std::string session_token;  // may be empty
};

class AWSCredentials {
public:
    // Bits of `sources`.
    enum : int { kMetadata = 1, kFiles = 2, kEnvironment = 4 };

    // Loads the set; `profile` may be null. Throws RuntimeError when no usable
    // keys result or an explicitly named file cannot be read.
    AWSCredentials(int sources, const char* profile);

    // The process-wide set, built on first use with every source. A failed
    // construction throws and installs nothing, so a later call tries again.
    static AWSCredentials* instance();

    // Renews the keys from their source when due: 1 when nothing was due or the
    // keys were replaced, 0 when the source could not be read (the old keys stay).
    int refresh();

    std::shared_ptr<const AWSKeys> keys() const;
    const std::string& region() const { return region_; }  // never empty
    const std::string& config_path() const { return config_path_; }
    const std::string& config_section() const { return config_section_; }
    // The credentials file that was read, "." for the metadata service, or empty.
    const std::string& credentials_source() const { return credentials_source_; }
    const std::string& profile() const { return profile_; }

private:
    void publish(AWSKeys keys);

    mutable std::mutex mutex_;  // guards keys_
    std::shared_ptr<const AWSKeys> keys_;
    std::string region_;
    std::string config_path_;
    std::string config_section_;
    std::string credentials_source_;
    std::string profile_;
    std::mutex refresh_mutex_;  // one renewal at a time; guards stamp_
    int64_t stamp_ = 0;  // credentials file's modification time, or the metadata keys' expiry
    int sources_;
};

// Reads one section of an INI file into `out`: 0 when read, 1 when not due or
// unchanged (only with a stamp, which then throttles to one look every 300
// seconds and holds the file's modification time), -1 on error.
int read_ini_section(const std::string& path, const std::string& section,
                     std::map<std::string, std::string>& out, int64_t* stamp);

// Fetches the machine's role credentials from the metadata service into `out`:
// 0 when fetched, 1 when those held (expiring at *expiry) still have more than
// 299 seconds, -1 on failure.
int fetch_instance_role_credentials(std::map<std::string, std::string>& out, int64_t* expiry);

}  // namespace talvoren
