/*
 * Loads AWS keys and a region once per process and renews the keys from the source they came from.
 * The constructor reads the config file section, then the credentials file section, whose keys
 * override it. The metadata service is asked only when no credentials file was read, and
 * environment keys override all of these. The result is published as an immutable AWSKeys
 * snapshot. refresh re-reads only the recorded source, uses stamp_ to skip reads that are not due,
 * and publishes a fresh snapshot under mutex_, so signers holding the old one are not disturbed.
 */
#include "readdata/s3file/aws_credentials.h"

#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "base/exception.h"
#include "readdata/s3file/metadata_client.h"

namespace talvoren {

namespace {

// The fast path reads the singleton pointer without the lock; the mutex only orders the install of
// a newly built instance.
std::atomic<AWSCredentials*> g_instance{nullptr};
std::mutex g_instance_mutex;

// A missing key yields an empty string, which the callers treat as absent.
std::string value_of(const std::map<std::string, std::string>& m, const char* key) {
    auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

// The cast keeps bytes above 127 from reaching isspace as negative values, which would be
// undefined behaviour.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

int read_ini_section(const std::string& path, const std::string& section,
                     std::map<std::string, std::string>& out, int64_t* stamp) {
    if (stamp) {
        int64_t now = static_cast<int64_t>(std::time(nullptr));
        // With a stamp, no look is taken while the recorded modification time is within 300
        // seconds of now; e.g. stamp 1000 at now 1200 tests 1000 < 900, which is false, so it
        // returns 1. A stamp of 0 lets the first read through.
        if (!(*stamp < now - 300)) return 1;
        struct stat st;
        if (::stat(path.c_str(), &st) != 0) return -1;
        // An unchanged file returns 1 without being read; the stamp takes the new time before the
        // file is opened.
        if (static_cast<int64_t>(st.st_mtime) <= *stamp) return 1;
        *stamp = static_cast<int64_t>(st.st_mtime);
    }
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return -1;
    char buf[1024];
    bool wanted = false;
    bool have_key = false;
    std::string key;
    std::size_t key_offset = 0;
    int result = 0;
    while (std::fgets(buf, sizeof buf, f)) {
        std::string line(buf);
        std::size_t b = 0, e = line.size();
        while (b < e && is_space(line[b])) ++b;
        while (e > b && is_space(line[e - 1])) --e;
        // Blank lines and lines whose first non-space character is ';' or '#' are skipped as
        // comments.
        if (b == e || line[b] == ';' || line[b] == '#') continue;
        std::string text = line.substr(b, e - b);
        // A bracketed line names a section, and its trimmed name must equal `section` exactly,
        // e.g. "[ profile dev ]" matches "profile dev"; any section line also ends a continuation.
        if (text.front() == '[' && text.back() == ']' && text.size() >= 2) {
            std::string name = text.substr(1, text.size() - 2);
            std::size_t nb = 0, ne = name.size();
            while (nb < ne && is_space(name[nb])) ++nb;
            while (ne > nb && is_space(name[ne - 1])) --ne;
            wanted = name.substr(nb, ne - nb) == section;
            have_key = false;
            continue;
        }
        if (!wanted) continue;
        // A line indented deeper than the last key line continues that key's value, joined with a
        // newline, e.g. "a =" followed by "  b = 1" gives a the value "\nb = 1".
        if (have_key && b > key_offset) {
            out[key] += "\n" + text;
            continue;
        }
        // The first ':' or '=' splits key from value; a line in the wanted section with neither
        // stops parsing with -1, and what was read so far stays in `out`.
        std::size_t sep = text.find_first_of(":=");
        if (sep == std::string::npos) {
            result = -1;
            break;
        }
        std::size_t ke = sep;
        while (ke > 0 && is_space(text[ke - 1])) --ke;
        std::size_t vb = sep + 1;
        while (vb < text.size() && is_space(text[vb])) ++vb;
        key = text.substr(0, ke);
        out[key] = text.substr(vb);
        key_offset = b;
        have_key = true;
    }
    std::fclose(f);
    return result;
}

int fetch_instance_role_credentials(std::map<std::string, std::string>& out, int64_t* expiry) {
    // Held keys with more than 299 seconds left before *expiry are kept without asking the
    // service; with *expiry at 0 this test never holds.
    if (expiry && static_cast<int64_t>(std::time(nullptr)) + 299 < *expiry) return 1;
    const std::string base = "/latest/meta-data/iam/security-credentials/";
    std::string role, body;
    // The first request lists the role name, and the second fetches that role's credential
    // document.
    if (!metadata_get(kAWSMetadataHost, base, role)) return -1;
    if (!metadata_get(kAWSMetadataHost, base + role, body)) return -1;
    nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return -1;
    // Only string members are copied, so numeric or nested members never appear in `out`.
    for (auto it = doc.begin(); it != doc.end(); ++it)
        if (it->is_string()) out[it.key()] = it->get<std::string>();
    if (value_of(out, "Code") != "Success") return -1;
    std::string expiration = value_of(out, "Expiration");
    int64_t when = 0;
    // A missing or unparsable Expiration leaves *expiry unchanged, so with the initial 0 every
    // later call fetches again.
    if (expiry && !expiration.empty() && parse_expiry_time(expiration, when)) *expiry = when;
    return 0;
}

AWSCredentials::AWSCredentials(int sources, const char* profile) : sources_(sources) {
    const bool env = (sources & kEnvironment) != 0;
    const bool files = (sources & kFiles) != 0;
    const bool metadata = (sources & kMetadata) != 0;
    AWSKeys keys;

    // A named profile is looked up as "profile <name>" in the config file but as "<name>" in the
    // credentials file; without a name, both use "default".
    const char* named = profile;
    if (!named && env) named = std::getenv("AWS_PROFILE");
    if (named) {
        profile_ = named;
        config_section_ = "profile " + profile_;
    } else {
        profile_ = config_section_ = "default";
    }
    std::string home = home_directory(env);

    if (files) {
        std::map<std::string, std::string> section;
        const char* explicit_config = env ? std::getenv("AWS_CONFIG_FILE") : nullptr;
        if (explicit_config) {
            config_path_ = explicit_config;
            // A config file named by the environment must be readable and parse cleanly; the
            // default one is optional, and its path is cleared when it cannot be read.
            if (read_ini_section(config_path_, config_section_, section, nullptr) != 0)
                throw RuntimeError("Failed to load from AWS_CONFIG_FILE " + config_path_);
        } else if (!home.empty()) {
            config_path_ = home + "/.aws/config";
            if (read_ini_section(config_path_, config_section_, section, nullptr) != 0) config_path_.clear();
        }
        if (!section.empty()) {
            keys.access_key_id = value_of(section, "aws_access_key_id");
            keys.secret_access_key = value_of(section, "aws_secret_access_key");
            keys.session_token = value_of(section, "aws_session_token");
            region_ = value_of(section, "region");
        }

        section.clear();
        const char* explicit_credentials = env ? std::getenv("AWS_SHARED_CREDENTIALS_FILE") : nullptr;
        if (explicit_credentials) {
            credentials_source_ = explicit_credentials;
            // Passing &stamp_ records the credentials file's modification time, so refresh
            // re-reads the file only once it changes.
            if (read_ini_section(credentials_source_, profile_, section, &stamp_) != 0)
                throw RuntimeError("Failed to load from AWS_SHARED_CREDENTIALS_FILE " + credentials_source_);
        } else if (!home.empty()) {
            credentials_source_ = home + "/.aws/credentials";
            if (read_ini_section(credentials_source_, profile_, section, &stamp_) != 0) credentials_source_.clear();
        }
        if (!section.empty()) {
            keys.access_key_id = value_of(section, "aws_access_key_id");
            keys.secret_access_key = value_of(section, "aws_secret_access_key");
            keys.session_token = value_of(section, "aws_session_token");
        }
    }

    // "." marks the metadata service as the source for refresh; it is cleared again when the fetch
    // fails, which leaves nothing to renew.
    if (metadata && credentials_source_.empty()) {
        credentials_source_ = ".";
        std::map<std::string, std::string> answer;
        if (fetch_instance_role_credentials(answer, &stamp_) == 0) {
            keys.access_key_id = value_of(answer, "AccessKeyId");
            keys.secret_access_key = value_of(answer, "SecretAccessKey");
            keys.session_token = value_of(answer, "Token");
        } else {
            credentials_source_.clear();
        }
    }

    if (env) {
        const char* id = std::getenv("AWS_ACCESS_KEY_ID");
        const char* secret = std::getenv("AWS_SECRET_ACCESS_KEY");
        if (id || secret) {
            // Setting only one of the two variables is an error rather than being ignored.
            if (!id || !secret)
                throw RuntimeError(
                    "Both environment variables AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY has to be set");
            const char* token = std::getenv("AWS_SESSION_TOKEN");
            keys.access_key_id = id;
            keys.secret_access_key = secret;
            keys.session_token = token ? token : "";
        }
    }
    // Keys from any source count only when both the id and the secret are non-empty.
    if (keys.access_key_id.empty() || keys.secret_access_key.empty())
        throw RuntimeError("No aws credential configured");

    if (env) {
        if (const char* region = std::getenv("AWS_DEFAULT_REGION")) region_ = region;
    }
    // The region is taken from the availability zone, cut after its last digit, e.g. "us-east-1a"
    // gives "us-east-1"; a zone without digits leaves the region empty, so "us-east-1" is used
    // below.
    if (region_.empty() && metadata) {
        std::string zone;
        if (metadata_get(kAWSMetadataHost, "/latest/meta-data/placement/availability-zone", zone)) {
            std::size_t last_digit = zone.find_last_of("0123456789");
            region_ = last_digit == std::string::npos ? std::string() : zone.substr(0, last_digit + 1);
        }
    }
    if (region_.empty()) region_ = "us-east-1";
    publish(std::move(keys));
}

AWSCredentials* AWSCredentials::instance() {
    // Double-checked construction: a thread that loses the race after building returns the
    // winner's instance, and its own is destroyed with `made`. The -1 below sets every source bit.
    if (AWSCredentials* p = g_instance.load(std::memory_order_acquire)) return p;
    // Built outside the lock: construction reads files and may ask the network.
    auto made = std::make_unique<AWSCredentials>(-1, nullptr);
    std::lock_guard<std::mutex> lock(g_instance_mutex);
    if (AWSCredentials* p = g_instance.load(std::memory_order_acquire)) return p;
    g_instance.store(made.get(), std::memory_order_release);
    return made.release();  // lives until the process ends
}

std::shared_ptr<const AWSKeys> AWSCredentials::keys() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The shared_ptr is copied under the lock, so the caller's snapshot stays valid after a later
    // publish replaces keys_.
    return keys_;
}

void AWSCredentials::publish(AWSKeys keys) {
    // The new set is built before the lock is taken, so readers wait only for the pointer swap.
    auto fresh = std::make_shared<const AWSKeys>(std::move(keys));
    std::lock_guard<std::mutex> lock(mutex_);
    keys_ = std::move(fresh);
}

int AWSCredentials::refresh() {
    // An empty source means there is nothing to renew, which is reported as not due.
    if (credentials_source_.empty()) return 1;
    // refresh_mutex_ lets one caller at a time read the source and update stamp_; the others wait
    // and then usually find nothing due.
    std::lock_guard<std::mutex> lock(refresh_mutex_);
    std::map<std::string, std::string> found;
    AWSKeys keys;
    if (credentials_source_ == ".") {
        int r = fetch_instance_role_credentials(found, &stamp_);
        // A failed fetch (-1) becomes 0 and a not-due answer (1) stays 1.
        if (r != 0) return r < 0 ? 0 : 1;
        keys.access_key_id = value_of(found, "AccessKeyId");
        keys.secret_access_key = value_of(found, "SecretAccessKey");
        keys.session_token = value_of(found, "Token");
    } else {
        int r = read_ini_section(credentials_source_, profile_, found, &stamp_);
        // The same mapping applies to the file read: -1 becomes 0 and an unchanged or not-due file
        // gives 1.
        if (r != 0) return r < 0 ? 0 : 1;
        keys.access_key_id = value_of(found, "aws_access_key_id");
        keys.secret_access_key = value_of(found, "aws_secret_access_key");
        keys.session_token = value_of(found, "aws_session_token");
    }
    // A source that no longer holds a key pair (a profile removed from the
    // file) counts as unreadable: the keys in use stay.
    if (keys.access_key_id.empty() || keys.secret_access_key.empty()) return 0;
    publish(std::move(keys));
    return 1;
}

}  // namespace talvoren
