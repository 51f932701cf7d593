#include "log.h"

#include <algorithm>
#include <cstdarg>
#include <ctime>
#include <new>

#include "dates.h"
#include "fileio.h"
#include "longnames.h"
#include "records.h"

// A message holds MSG_LEN characters, and with LONGNAMES room for the long
// names of two paths (" Moving %s to %s").
static size_t message_capacity() { return MSG_LEN + 2 * long_name_room(); }

std::FILE* log_out = stdout;
std::FILE* console_out = stderr;
std::FILE* console_in = stdin;

std::string fmt(const char* format, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return {};
    std::string s(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
    if (s.size() > message_capacity()) s.resize(message_capacity());
    return s;
}

static const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

void log_msg(const std::string& message) {
    std::string_view msg(message.data(), std::min(message.size(), message_capacity()));
    char cls = msg.empty() ? ' ' : msg[0];
    std::string_view text = msg.empty() ? msg : msg.substr(1);
    struct tm lt = local_time(now());
    std::string line;
    if (cfg.fdlog) {
        line = fmt("%c %s  ", cls == '!' ? '!' : ' ', hms_text(lt).c_str());
    } else {
        // "c dd Mon hh:mm:ss MOXT "
        auto two = [&line](int v) {
            line += static_cast<char>('0' + v / 10 % 10);
            line += static_cast<char>('0' + v % 10);
        };
        line.reserve(32 + text.size());
        line += cls;
        line += ' ';
        two(lt.tm_mday);
        line += ' ';
        line += month_names[lt.tm_mon % 12];
        line += ' ';
        two(lt.tm_hour);
        line += ':';
        two(lt.tm_min);
        line += ':';
        two(lt.tm_sec);
        line += ' ';
        line += PRODUCT_ID;
        line += ' ';
    }
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), log_out);
    if (cfg.screenlog) {
        std::fwrite(line.data(), 1, line.size(), console_out);
        std::fflush(console_out);
    }
}

void log_flush() { std::fflush(log_out); }

void log_header() {
    struct tm lt = local_time(now());
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    char date[32];
    std::snprintf(date, sizeof date, "%s %02d %s %02d", days[lt.tm_wday % 7], lt.tm_mday,
                  month_names[lt.tm_mon % 12], lt.tm_year % 100);
    std::string line = std::string("\n----------  ") + date + ", " + BANNER_NAME + "\n";
    std::fwrite(line.data(), 1, line.size(), log_out);
    std::fflush(log_out);
    if (cfg.screenlog) {
        std::fwrite(line.data(), 1, line.size(), console_out);
        std::fflush(console_out);
    }
}

void fatal(const std::string& msg, int code) {
    log_msg(msg);
    if (!cfg.quiet) std::fputc('\a', log_out);
    log_flush();
    close_all_files();
    throw fatal_exit{code};
}

void quit(int code) {
    log_flush();
    close_all_files();
    throw fatal_exit{code};
}

void console(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), console_out);
    std::fflush(console_out);
}

int run_program_body(void (*body)(run_state&, int, char**), run_state& run, int argc, char** argv) {
    int code = 0;
    try {
        body(run, argc, argv);
    } catch (const fatal_exit& e) {
        code = e.code;
    } catch (const std::bad_alloc&) {
        try {
            fatal("!Out of Memory", 3);
        } catch (const fatal_exit& e) {
            code = e.code;
        }
    }
    close_all_files();
    log_flush();
    return code;
}
