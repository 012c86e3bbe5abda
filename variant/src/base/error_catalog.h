#pragma once
// The catalog of user-facing message formats.
//
// Every place that reports an error writes its printf-style format through
// TV_ERRFMT("..."). Each such place instantiates a registration of its own that
// runs before main, so the build collects one entry per reporting place (the
// format table), whether or not the place is ever reached; the catalog is built
// from that table. Before a message is printed or thrown it passes through the
// catalog: format_err() formats it with its numbered replacement when there is
// one, otherwise behind the prefix "Error: ".
//
//   throw RuntimeError(TV_FORMAT_ERR("%s: Missing reference", name));
//   fprintf(stderr, err_fmt(TV_ERRFMT("Failed to read %s: %s\n")), path, why);
//
// Returned texts live in a per-thread buffer of 4096 bytes and stay valid until
// the same thread calls err_fmt() or format_err() again.

#include <cstdint>
#include <cstdio>
#include <unordered_map>

namespace talvoren {

namespace detail {
// Never called: only lets the compiler check TV_FORMAT_ERR's arguments against its format.
int check_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Adds a format to the table of reporting places (and to the process's catalog).
bool register_errfmt(const char* text) noexcept;

// One registration per reporting place: Tag is a class local to the place, so
// every place (and every inline function's place, whatever the number of
// translation units that include it) instantiates exactly one `registered`.
template <class Tag>
struct ErrFmtEntry {
    static const bool registered;
    static const char* get() noexcept {
        (void)&registered;  // odr-use: instantiates the registration
        return Tag::text();
    }
};
template <class Tag>
const bool ErrFmtEntry<Tag>::registered = register_errfmt(Tag::text());

}  // namespace detail

// Registers `text` (a string literal) as the format of this reporting place and yields it.
#define TV_ERRFMT(literal)                                                           \
    ([]() noexcept -> const char* {                                                  \
        struct TvErrFmtTag {                                                         \
            static constexpr const char* text() { return (literal); }                \
        };                                                                           \
        return ::talvoren::detail::ErrFmtEntry<TvErrFmtTag>::get();                  \
    }())

// Registers the format and formats it with its arguments through the catalog.
#define TV_FORMAT_ERR(literal, ...)                                                 \
    ((void)sizeof(::talvoren::detail::check_format((literal), ##__VA_ARGS__)),      \
     ::talvoren::format_err(TV_ERRFMT(literal), ##__VA_ARGS__))

// The format to use for `fmt`: its replacement entry, or "Error: " followed by fmt.
const char* err_fmt(const char* fmt);

// `fmt` formatted with its arguments: through its replacement when it has one,
// otherwise behind "Error: ". Long messages are cut to fit the thread's buffer.
const char* format_err(const char* fmt, ...);

// Prints format_err("Fork failed\n") to standard error.
void report_fork_failed();

// Lists the catalog on `out`: numbered groups first, then every other text as -1.
void dump_error_catalog(FILE* out);

// Hash and equality of NUL-terminated keys (h = h * 131 + c over unsigned bytes).
struct CStrHash {
    std::size_t operator()(const char* s) const noexcept;
};
struct CStrEqual {
    bool operator()(const char* a, const char* b) const noexcept;
};

struct ErrorCatalog {
    // Format text of a reporting place -> number of places using it.
    std::unordered_map<const char*, uint32_t, CStrHash, CStrEqual> formats;
    // Key part of a replacement entry -> the whole entry, number included.
    std::unordered_map<const char*, const char*, CStrHash, CStrEqual> replacements;
};

// The process's catalog, built before main from the collected formats and the
// (empty) replacement list.
ErrorCatalog& error_catalog();

// Rebuilds `catalog` from a null-terminated replacement list and a table of formats.
void build_error_catalog(ErrorCatalog& catalog, const char* const* replacement_list,
                         const char* const* formats_begin, const char* const* formats_end);

// Lists `catalog` on `out` (nearest-match lines go to standard error).
void dump_error_catalog(const ErrorCatalog& catalog, FILE* out);

// The formats collected from all reporting places of the linked program, one per place.
const char* const* collected_formats_begin();
const char* const* collected_formats_end();

}  // namespace talvoren
