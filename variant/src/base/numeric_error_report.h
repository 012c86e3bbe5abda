#pragma once
// Numbered error reports of the special-function routines (digamma and the
// Chebyshev helpers).
//
// A report is framed by lines of 72 dollar signs and made of pieces; each piece
// takes a terminator: ',' announces more lines, '.' closes the report. Its
// effective level E is the process-wide base level plus the level given to
// report_error: below -1 nothing is printed; at 2 or more the report is fatal,
// its message and value lines pass through the message catalog (so they carry
// "Error: "), and closing it raises RuntimeError with the routine's name and
// message. Library code never ends the process, and a failed computation never
// looks like success.
//
// Reports go to standard error. The pieces of one report must come from one
// thread; the level of the report in progress is kept per thread.

#include <cstdint>

namespace talvoren {

// Starts a report. A level below -1000 only sets the base level to level + 10000.
void report_error(const char* routine, int64_t number, int64_t level, const char* message,
                  char terminator);
// A further text line.
void report_error_text(const char* text, char terminator);
// A labelled integer or real value line.
void report_int_value(const char* label, int64_t value, char terminator);
void report_real_value(const char* label, double value, char terminator);
// report_error with ',' followed by one value line with `terminator`.
void report_error_int(const char* routine, int64_t number, int64_t level, const char* message,
                      const char* label, int64_t value, char terminator);
void report_error_real(const char* routine, int64_t number, int64_t level, const char* message,
                       const char* label, double value, char terminator);
// A report header with a blank routine name, error number 0 and a blank message;
// `level` carries an offset of 10000.
void report_error_header(int64_t level, char terminator);

// The base level added to every report's level (0 at start).
int64_t report_base_level();

}  // namespace talvoren
