/*
 * Formats messages, writes them to the run's log and ends a run with an exit code. Everything
 * logged goes to log_out, which is stdout until open_log_file() points it at a buffered stream
 * over a descriptor of its own, and close_log_file() puts the earlier stream back. Lines for that
 * file may sit in its buffer until log_flush(), a full buffer or the close. fatal() and quit()
 * flush, close the files and throw fatal_exit, which run_program_body() catches and turns into the
 * return code.
 */
#include "log.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <new>
#include <unistd.h>

#include "dates.h"
#include "fileio.h"
#include "longnames.h"
#include "records.h"
#include "run_state.h"

// A message holds MSG_LEN characters, and with LONGNAMES room for the long
// names of two paths (" Moving %s to %s").
static size_t message_capacity() { return MSG_LEN + 2 * long_name_room(); }

std::FILE* log_out = stdout;
std::FILE* console_out = stderr;
std::FILE* console_in = stdin;

namespace {

// The log's own file: a stream whose writes go through the file layer, with
// a buffer large enough for every line of one control file's handling, so
// that each log_flush() is one write (and, with O_APPEND, one append that a
// second run's lines never split).
constexpr size_t LOG_FILE_BUFFER = 1024 * 1024;
std::FILE* own_log = nullptr;
std::FILE* log_before = nullptr;
// Handed to setvbuf, which doesn't take ownership, so it has to outlive own_log.
std::unique_ptr<char[]> own_log_buffer;

// The cookie is the descriptor number itself, cast to a pointer, so nothing has to be allocated or
// freed for it. A short write goes on from where it stopped: with 100 bytes asked and 60 taken,
// the next round writes the remaining 40 from offset 60.
ssize_t own_log_write(void* cookie, const char* data, size_t n) {
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(cookie));
    size_t done = 0;
    while (done < n) {
        ssize_t w = os.write(fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        done += static_cast<size_t>(w);
    }
    return static_cast<ssize_t>(done);
}

int own_log_close(void* cookie) { return os.close(static_cast<int>(reinterpret_cast<intptr_t>(cookie))); }

std::string held_banner;
bool plain_log = false;
int error_messages = 0;
// The last line of class '!' as the log wrote it, until it is taken (the
// reason kept beside a refused control file).
std::string last_error_line;

}  // namespace

void reset_log() {
    close_log_file();
    held_banner.clear();
    plain_log = false;
    error_messages = 0;
    last_error_line.clear();
}

bool open_log_file(const std::string& path) {
    int fd = os.open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, PRIVATE_FILE_MODE);
    if (fd < 0) return false;
    cookie_io_functions_t io{};
    io.write = own_log_write;
    io.close = own_log_close;
    std::FILE* f = fopencookie(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), "a", io);
    if (!f) {
        // The close may overwrite errno, and the caller should see why the stream could not be
        // made.
        int e = errno;
        os.close(fd);
        errno = e;
        return false;
    }
    auto buffer = std::make_unique<char[]>(LOG_FILE_BUFFER);
    std::setvbuf(f, buffer.get(), _IOFBF, LOG_FILE_BUFFER);
    std::fflush(log_out);   // what was logged before goes where it belongs
    // Closing an earlier own log comes only after the new one is open, so a failed open leaves the
    // old log in use. It also has to precede the saving of log_out below, or log_before would keep
    // a pointer to a closed stream.
    close_log_file();
    own_log_buffer = std::move(buffer);
    own_log = f;
    log_before = log_out;
    log_out = f;
    return true;
}

bool log_has_own_file() { return own_log != nullptr; }

void close_log_file() {
    if (!own_log) return;
    // fclose writes out what is still buffered, so the buffer is freed only afterwards.
    std::fclose(own_log);
    own_log_buffer.reset();
    // log_out is a global that other code can redirect; it is restored only while it still points
    // at this stream.
    if (log_out == own_log) log_out = log_before;
    own_log = nullptr;
    log_before = nullptr;
}

void hold_banner(const std::string& text) { held_banner = text; }

// The banner is taken out before the terminal check, so it appears at most once, and a banner
// suppressed here is dropped, not kept for later. It is suppressed when the log has its own file
// and the console is no terminal.
void show_banner() {
    std::string text = std::move(held_banner);
    held_banner.clear();
    if (text.empty()) return;
    if (own_log && !::isatty(fileno(console_out))) return;
    console(text);
}

void set_plain_log(bool on) { plain_log = on; }

int error_messages_logged() { return error_messages; }

std::string take_last_error_line() {
    std::string line = std::move(last_error_line);
    last_error_line.clear();
    return line;
}

std::string fmt(const char* format, ...) {
    char buf[2048];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return {};
    // vsnprintf returns the length the full text would have had: for 3000 the buffer holds 2047
    // characters and the end mark, so only 2047 are taken.
    std::string s(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
    if (s.size() > message_capacity()) s.resize(message_capacity());
    return s;
}

static const char* const month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The first character of a message is its class, and '!' marks an error, which is counted and
// remembered. Plain mode writes the message as it stands, class included, and skips both the time
// stamp and the copy to the console.
void log_msg(const std::string& message) {
    // A caller that logs a failure still tells by errno why it failed.
    struct keep_errno {
        int saved = errno;
        ~keep_errno() { errno = saved; }
    } keep;
    std::string_view msg(message.data(), std::min(message.size(), message_capacity()));
    char cls = msg.empty() ? ' ' : msg[0];
    std::string_view text = msg.empty() ? msg : msg.substr(1);
    if (cls == '!') ++error_messages;
    if (plain_log) {
        if (cls == '!') last_error_line.assign(msg);
        std::fwrite(msg.data(), 1, msg.size(), log_out);
        std::fputc('\n', log_out);
        return;
    }
    struct tm lt = local_time(now());
    std::string line;
    if (cfg.fdlog) {
        // This format keeps only the '!' class; any other class character becomes a blank.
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
    // Remembered before the line end is added, so the taken line has none.
    if (cls == '!') last_error_line = line;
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

// Never returns: the throw unwinds to run_program_body(). The message is flushed before the files
// are closed.
void fatal(const std::string& msg, int code) {
    show_banner();
    log_msg(msg);
    if (!cfg.quiet) std::fputc('\a', log_out);
    log_flush();
    close_all_files();
    throw fatal_exit{code};
}

void quit(int code) {
    show_banner();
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
        // fatal() throws from inside this handler, and the sibling catch above doesn't cover that,
        // so it needs a try of its own to yield code 3.
        try {
            fatal("!Out of Memory", 3);
        } catch (const fatal_exit& e) {
            code = e.code;
        }
    }
    run.release_flags();   // however the run ended
    close_all_files();
    log_flush();
    // The log closes last, so that whatever the steps before it log still reaches the file.
    close_log_file();
    return code;
}
