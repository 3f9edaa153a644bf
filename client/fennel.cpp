// fennel: what the Commodore's user does, from a PC's command line, over a link to fenneld.
#include <cerrno>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "client/link.h"
#include "client/listing.h"
#include "client/portfile.h"
#include "client/requests.h"
#include "client/transfers.h"

namespace {

constexpr const char usage[] =
    "usage: fennel [options] COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  dir [PATTERN]      the \"$\" listing as LIST shows it (PATTERN as after \"$:\", e.g. g*=p)\n"
    "  rawdir [PATH]      the raw 32-byte directory entries, decoded\n"
    "  load NAME [FILE]   LOAD NAME into FILE (default: NAME; \"-\" is standard output)\n"
    "  save FILE [NAME]   SAVE FILE as NAME (default: FILE's name without its extension)\n"
    "  cmd TEXT           run a drive command and print the status line that follows\n"
    "                     (one with a 0x00 byte, as P has, is written to channel 15)\n"
    "  send TEXT          write TEXT to channel 15 as a program's PRINT#15 does (its bytes\n"
    "                     whole, 0x00 among them: send m-r\\x00\\x03\\x08), and print what\n"
    "                     channel 15 then delivers: the status line, or M-R's bytes in hex\n"
    "  status             print the status line\n"
    "  initport           create (or reset) the port file with the client's lines idle, before\n"
    "                     the server is started on it (never one that a server holds)\n"
    "\n"
    "options (anywhere before \"--\"; a value follows as the next word or after '='):\n"
    "  --crc              use the CRC-8 forms of the requests\n"
    "  --cable wa|wb|wc|wd|nib  the clocked-bit cable in wiring A to D (default wa),\n"
    "                     or the nibble cable\n"
    "  --portfile PATH    the virtual cable's port file (default: $FENNELD_PORTFILE)\n"
    "  --serial DEVICE    the serial line on a terminal device instead of a cable\n"
    "  --timeout MS       how long to wait for each byte, 1 to 600000 (default 2000)\n"
    "  --block N          bytes per read or write request, 1 to 65535 (default 8192)\n"
    "  --help, --version  print this text or the version, and do nothing else\n"
    "  --                 ends the options: what follows is the command and its arguments\n"
    "\n"
    "Names and commands are typed as on the Commodore's keyboard: lower-case letters are the\n"
    "unshifted letters (load game finds game.prg), upper-case letters the shifted ones, '_' is\n"
    "the left arrow (cmd cd_ goes to the parent directory), and \\xNN types any byte.\n"
    "\n"
    "A load or save that takes more than a second shows its progress on standard error, when\n"
    "that is a terminal: a save a bar with the share and the bytes sent, a load (whose size is\n"
    "not known before) the bytes received; both with the rate in KiB/s.\n"
    "\n"
    "exit status: 0 done, 1 the drive refused (its status line is shown), 2 usage,\n"
    "3 the server did not answer, 4 a file of this PC could not be read or written\n";

// The numbers are the exit statuses promised in the usage text. Because done is 0, callers can
// write "if (int code = ...) return code;" to pass on a failure and carry on otherwise.
enum exitcode { done = 0, refused = 1, badusage = 2, nolink = 3, hostfailed = 4 };

struct options {
    bool crc = false;
    std::string cable = "wa";
    std::string portfile;
    std::string serial; // a terminal device: the serial line instead of a cable
    int timeoutms = 2000;
    unsigned block = 8192;
    bool help = false, version = false; // answered on standard output, before any link is opened
    // args[0] is the command's name. Unless help or version was asked for, parse refuses an empty
    // list, and main and checkarguments index it without a test of their own.
    std::vector<std::string> args; // the command and its arguments
};

// A usage error: one line that names the problem, and where to read more.
int usageerror(const std::string& problem)
{
    std::fprintf(stderr, "fennel: %s; see 'fennel --help'\n", problem.c_str());
    return badusage;
}

// Every link the tool can use is chosen here, from the options.
bool knowncable(const std::string& cable)
{
    // openlink repeats this test when it picks the link, so a new cable has to be added in both
    // places as well as in the messages that list the names.
    return cable == "nib" || (cable.size() == 2 && cable[0] == 'w' && cable[1] >= 'a' && cable[1] <= 'd');
}

// Why a port file could not be mapped, and what usually mends it.
std::string portfileerror(const std::string& portfile)
{
    // Reads errno, so it has to be called straight after the failed open, before another library
    // call can change it.
    return "cannot map the port file " + portfile + ": " + std::strerror(errno) +
           " (create it with 'fennel initport' before starting the server)";
}

std::unique_ptr<client::link> openlink(const options& o, std::string& error)
{
    // A serial device wins over whatever the cable is set to. The cable is never empty, as it
    // defaults to wa, so it could not serve as the sign of which kind is wanted.
    if (!o.serial.empty()) {
        auto l = client::openserial(o.serial, o.timeoutms);
        if (!l)
            error = "cannot open the serial line " + o.serial + ": " + std::strerror(errno);
        return l;
    }
    if (o.cable == "nib") {
        if (o.portfile.empty()) {
            error = "no port file: give --portfile PATH or set FENNELD_PORTFILE";
            return nullptr;
        }
        auto l = client::opennibble(o.portfile, o.timeoutms);
        if (!l)
            error = portfileerror(o.portfile);
        return l;
    }
    if (o.cable.size() == 2 && o.cable[0] == 'w' && o.cable[1] >= 'a' && o.cable[1] <= 'd') {
        if (o.portfile.empty()) {
            error = "no port file: give --portfile PATH or set FENNELD_PORTFILE";
            return nullptr;
        }
        // The option's letter is lower case and the wiring's is upper case: for "wc", 'c' - 'a' +
        // 'A' gives 'C'.
        auto l = client::openclocked(static_cast<char>(o.cable[1] - 'a' + 'A'), o.portfile, o.timeoutms);
        if (!l)
            error = portfileerror(o.portfile);
        return l;
    }
    // Options filled by parse do not get this far, because setoption has already refused any name
    // that knowncable does not accept.
    error = "unknown cable '" + o.cable + "' (wa, wb, wc, wd or nib)";
    return nullptr;
}

// A number option's value, whole and within its bounds.
bool number(const std::string& text, long low, long high, long& n)
{
    // strtol would skip leading blanks and take a sign, so requiring a digit first refuses " 5",
    // "+5" and "-5".
    if (text.empty() || text[0] < '0' || text[0] > '9')
        return false;
    // strtol sets errno on overflow but does not clear it on success, so an old value would make a
    // good number look bad.
    errno = 0;
    char* end = nullptr;
    n = std::strtol(text.c_str(), &end, 10);
    // end must have reached the terminator, which refuses "12ms". For --block, "70000" converts
    // whole but fails the upper bound of 65535.
    return errno == 0 && *end == 0 && n >= low && n <= high;
}

// The options, one row each: its name and, for one that takes a value, what the value is.
struct optionrow {
    std::string_view name;
    // Serves twice: its presence makes parse demand a value, and its text is the hint shown when
    // that value is missing or does not fit.
    const char* value; // nullptr: a flag
};

// Each row needs its own branch in setoption. A name without one falls to the last else there,
// which prints the row's value text, and a flag has none.
constexpr optionrow optionrows[] = {
    {"--crc", nullptr},
    {"--cable", "wa, wb, wc, wd or nib"},
    {"--portfile", "the port file's path"},
    {"--serial", "a terminal device"},
    {"--timeout", "milliseconds, 1 to 600000"},
    {"--block", "bytes per request, 1 to 65535"},
    {"--help", nullptr},
    {"-h", nullptr},
    {"--version", nullptr},
};

// One option with its value (empty for a flag); the problem when the value does not fit.
std::string setoption(const optionrow& row, const std::string& value, options& o)
{
    // A value that fails its check makes its branch's condition false, so the chain runs on to the
    // error at the end. With --block 0, number fails and the answer is "bad --block '0' (bytes per
    // request, 1 to 65535)". The second --cable branch is reached in the same way, when knowncable
    // has said no.
    std::string_view name = row.name;
    long n = 0;
    if (name == "--crc")
        o.crc = true;
    else if (name == "--help" || name == "-h")
        o.help = true;
    else if (name == "--version")
        o.version = true;
    else if (name == "--cable" && knowncable(value))
        o.cable = value;
    else if (name == "--cable")
        return "unknown cable '" + value + "' (" + row.value + ")";
    else if (name == "--portfile")
        o.portfile = value;
    else if (name == "--serial")
        o.serial = value;
    else if (name == "--timeout" && number(value, 1, 600000, n))
        o.timeoutms = static_cast<int>(n);
    else if (name == "--block" && number(value, 1, 65535, n))
        o.block = static_cast<unsigned>(n);
    else
        return "bad " + std::string(name) + " '" + value + "' (" + row.value + ")";
    return "";
}

// The command line into o; the problem with it, or "" when it is sound. --help and --version
// end the reading: nothing after them is looked at.
std::string parse(int argc, char** argv, options& o)
{
    // The environment is read first so that a --portfile on the command line replaces it.
    if (const char* env = std::getenv("FENNELD_PORTFILE"))
        o.portfile = env;
    bool optionsended = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // The size test also lets an empty word through as an argument. After "--", words that
        // begin with a dash are arguments too.
        if (optionsended || arg.size() < 2 || arg[0] != '-') { // "-" is standard output, an argument
            o.args.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsended = true;
            continue;
        }
        // Only words with two dashes are split at '='. "--block=4096" has it at 7, giving the name
        // "--block" and the value "4096"; without one, npos makes substr take the whole word.
        std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        std::string name = arg.substr(0, equals);
        const optionrow* row = nullptr;
        for (const auto& r : optionrows)
            if (r.name == name)
                row = &r;
        if (!row)
            return "unknown option '" + name + "'";
        std::string value;
        if (!row->value) {
            if (equals != std::string::npos)
                return name + " takes no value";
        } else if (equals != std::string::npos) {
            // The value may come out empty here, as in "--cable=", and is then reported as missing
            // below.
            value = arg.substr(equals + 1);
        } else if (i + 1 < argc && std::string_view(argv[i + 1]).rfind("--", 0) != 0) {
            // A following word that starts with "--" is not taken, so "--portfile --crc" reports a
            // missing value instead of using "--crc" as a path. Such a value can still be given
            // after '='.
            value = argv[++i];
        }
        if (row->value && value.empty())
            return name + " needs a value (" + row->value + ")";
        if (std::string problem = setoption(*row, value, o); !problem.empty())
            return problem;
        // Returning here skips the test for a command, so "fennel --help" alone is accepted and
        // args may be empty.
        if (o.help || o.version)
            return "";
    }
    return o.args.empty() ? "no command given" : "";
}

// A progress line on standard error, once a transfer has run for a second and only when
// standard error is a terminal.
struct progressline {
    // Load leaves this at 0. An empty file being saved also has 0, and both get the plain byte
    // count, which avoids dividing by the total.
    std::size_t total = 0; // 0: unknown
    // Time runs from construction, so the bar should be made just before its transfer; otherwise
    // the rate and the one-second delay count other work.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    bool drawn = false;
    double lastdrawn = 0; // seconds since start, at the last redraw
    bool terminal = isatty(STDERR_FILENO) != 0;

    void operator()(std::size_t done)
    {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // After the first second, redraws are at least 0.1 seconds apart, except that the call
        // with done equal to total gets through, so that a drawn bar ends at 100%.
        if (!terminal || seconds < 1.0 || (seconds - lastdrawn < 0.1 && done != total))
            return;
        lastdrawn = seconds;
        char line[128];
        double rate = seconds > 0 ? static_cast<double>(done) / seconds / 1024.0 : 0;
        if (total) {
            constexpr int width = 30;
            // The precision cuts the string of 30 marks and the width pads it back to 30. For
            // 50,000 of 200,000 bytes, 7.5 is cut to 7 marks, beside 25%.
            int filled = static_cast<int>(static_cast<double>(done) * width / static_cast<double>(total));
            std::snprintf(line, sizeof line, "\r[%-*.*s] %3d%% %zu/%zu bytes, %.1f KiB/s", width, filled,
                          "##############################", static_cast<int>(done * 100 / total), done, total, rate);
        } else {
            std::snprintf(line, sizeof line, "\r%zu bytes, %.1f KiB/s", done, rate);
        }
        std::fputs(line, stderr);
        drawn = true;
    }
    // The redraws begin with a carriage return and end without a newline. This supplies it, so
    // that the next message starts on a line of its own.
    ~progressline()
    {
        if (drawn)
            std::fputs("\n", stderr);
    }
};

int linkfailed(const options& o)
{
    if (!o.serial.empty())
        std::fprintf(stderr, "fennel: no answer from the server (serial line %s)\n", o.serial.c_str());
    else
        std::fprintf(stderr, "fennel: no answer from the server (cable %s, port file %s)\n", o.cable.c_str(),
                     o.portfile.c_str());
    return nolink;
}

// After a refused open: show why, from the error channel.
int showrefusal(client::session& s, const options& o, const std::string& what, std::uint8_t openstatus)
{
    std::string line;
    // If the server does not even answer this request, the exit status becomes 3 instead of 1.
    if (client::status(s, line) == client::outcome::nolink)
        return linkfailed(o);
    std::fprintf(stderr, "fennel: %s: %s (open status %02X)\n", what.c_str(), line.c_str(), openstatus);
    // The text in front of the name is lower case in every call ("load ", "save ", "directory"),
    // so a capital found here was typed by the user.
    if (line.rfind("62,", 0) == 0 && std::any_of(what.begin(), what.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        std::fputs("fennel: (upper-case letters type shifted letters; names listed as GAME are typed game)\n", stderr);
    return refused;
}

// After a transfer: the drive may have failed part-way (a host read error, a full disk) in a
// way that its answers cannot tell, so the error channel has the last word.
int checkdrive(client::session& s, const options& o, const std::string& what)
{
    std::string line;
    if (client::status(s, line) == client::outcome::nolink)
        return linkfailed(o);
    if (client::lineisgood(line))
        return done;
    std::fprintf(stderr, "fennel: %s: %s\n", what.c_str(), line.c_str());
    return refused;
}

// The listing bytes of a "$" open on channel `channel`.
int readlisting(client::session& s, const options& o, int channel, const client::bytes& name, client::bytes& data)
{
    // An empty result means that no answer came; a refusal is an answer with some status other
    // than opened_read.
    auto opened = client::openchannel(s.l, channel, name, s.crc);
    if (!opened)
        return linkfailed(o);
    if (*opened != client::opened_read)
        return showrefusal(s, o, "directory", *opened);
    data.clear();
    for (;;) {
        // Asks for the largest count the field holds, whatever --block says.
        auto r = client::readchannel(s.l, channel, 0xFFFF, s.crc);
        // A damaged block is not asked for again: the whole listing is given up as a link failure.
        if (!r || !r->crcgood)
            return linkfailed(o);
        data.insert(data.end(), r->data.begin(), r->data.end());
        // An empty block ends the loop even when its status promises more, so a server that keeps
        // answering so cannot hold the client here for good.
        if (r->status != client::read_more || r->data.empty())
            break;
    }
    return client::closechannel(s.l, channel, s.crc) ? done : linkfailed(o);
}

int dir(client::session& s, const options& o)
{
    client::bytes name{'$'};
    if (o.args.size() > 1) {
        const std::string& pattern = o.args[1];
        // "g*=p" becomes "$:g*=p", while a pattern that brings its own ':', '/' or '=' follows the
        // '$' directly. The empty test has to come first: strchr finds the terminator when asked
        // for a zero byte, so an empty pattern would otherwise lose its colon.
        if (pattern.empty() || std::strchr(":/=", pattern[0]) == nullptr)
            name.push_back(':');
        client::bytes p = client::typed(pattern);
        name.insert(name.end(), p.begin(), p.end());
    }
    client::bytes data;
    // The listing read on channel 0 is decoded as a BASIC program; rawdir uses channel 2 and
    // expects fixed entries.
    if (int code = readlisting(s, o, 0, name, data))
        return code;
    std::string error;
    auto program = client::decodebasic(data, client::charset::uppercase, &error);
    if (!program) {
        std::fprintf(stderr, "fennel: the listing is not a BASIC program: %s\n", error.c_str());
        return refused;
    }
    for (const auto& line : program->lines)
        std::printf("%s\n", client::listline(line).c_str());
    return done;
}

int rawdir(client::session& s, const options& o)
{
    client::bytes name{'$'};
    if (o.args.size() > 1) {
        client::bytes p = client::typed(o.args[1]);
        name.insert(name.end(), p.begin(), p.end());
    }
    client::bytes data;
    if (int code = readlisting(s, o, 2, name, data))
        return code;
    // One 'I' byte comes before the entries, so 97 bytes are a header entry and two more. Testing
    // for empty first keeps size() - 1 from wrapping round.
    if (data.empty() || data[0] != 'I' || (data.size() - 1) % 32) {
        std::fprintf(stderr, "fennel: the raw listing is not in 32-byte entries (%zu bytes)\n", data.size());
        return refused;
    }
    for (std::size_t at = 1 + 32; at + 32 <= data.size(); at += 32) { // past the header entry
        const std::uint8_t* e = data.data() + at;
        // A name that fills its 16 bytes has no zero after it, so the count is bounded as well;
        // the 3-byte type at offset 25 is measured likewise.
        std::size_t namelength = 0;
        while (namelength < 16 && e[namelength])
            ++namelength;
        std::size_t typelength = 0;
        while (typelength < 3 && e[25 + typelength])
            ++typelength;
        // The size is stored lowest byte first: 00 10 00 00 is 4096. The top byte is made unsigned
        // before its shift, since 0x80 or more would not fit in an int.
        unsigned size = e[16] | e[17] << 8 | e[18] << 16 | static_cast<unsigned>(e[19]) << 24;
        // Month and hour are split over the spare top bits of the other date fields. Month 11 is 2
        // in the top of byte 28 and 3 in the top of byte 29 (4 * 2 + 3); hour 21 is 2 in byte 30
        // and 5 in byte 31 (8 * 2 + 5). The low bits masked out below hold second, minute, years
        // since 1980 and day.
        int month = 4 * (e[28] >> 6) + (e[29] >> 6), hour = 8 * (e[30] >> 6) + (e[31] >> 5);
        std::printf("%-16s %-3s %10u  %02X %s %04d-%02d-%02d %02d:%02d:%02d\n",
                    client::shown({e, namelength}).c_str(), client::shown({e + 25, typelength}).c_str(), size,
                    e[24], e[20] & 0x80 ? "hidden" : "      ", 1980 + (e[30] & 0x3F), month, e[31] & 0x1F, hour,
                    e[29] & 0x3F, e[28] & 0x3F);
    }
    return done;
}

// A host file name for a loaded NAME: what was typed, with anything unsafe in a name as '_'.
std::string defaultfile(const std::string& name)
{
    std::string file;
    // "0:game,p" becomes "0_game_p". strchr also matches a zero byte, which becomes '_' too. The
    // cast keeps bytes from 0x80 up out of the control range where char is signed.
    for (char c : name)
        file.push_back(std::strchr("/:*?=,\\", c) || static_cast<unsigned char>(c) < 0x20 ? '_' : c);
    return file.empty() || file == "." || file == ".." ? "loaded.prg" : file;
}

// Writes data to a file of this PC ("-": standard output); false with errno set when it fails.
bool writehostfile(const std::string& file, const client::bytes& data)
{
    std::FILE* out = file == "-" ? stdout : std::fopen(file.c_str(), "wb");
    if (!out)
        return false;
    bool written = std::fwrite(data.data(), 1, data.size(), out) == data.size();
    // Kept because the flush or close below may change errno after a failed write.
    int error = errno;
    // The close stands before "&& written" so that it runs even when the write failed. It also
    // counts itself, as buffered data may reach the disk only then. Standard output is flushed but
    // left open.
    written = (out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0) && written;
    // The caller prints errno, so a failure that set none is reported as EIO. This relies on the
    // caller clearing errno beforehand, as load does.
    if (!written && errno == 0)
        errno = error ? error : EIO;
    return written;
}

std::string loadtarget(const options& o) { return o.args.size() > 2 ? o.args[2] : defaultfile(o.args[1]); }

// Whether the file that load writes can be written, asked before the server is: a file that is
// there is opened for writing and left as it is; a new one is made and removed again.
int checkloadtarget(const options& o)
{
    std::string file = loadtarget(o);
    if (file == "-")
        return done;
    int fd = ::open(file.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    bool made = false;
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
        made = fd >= 0;
    }
    if (fd < 0) {
        std::fprintf(stderr, "fennel: cannot write %s: %s\n", file.c_str(), std::strerror(errno));
        return hostfailed;
    }
    ::close(fd);
    if (made)
        ::unlink(file.c_str());
    return done;
}

int load(client::session& s, const options& o)
{
    const std::string& name = o.args[1];
    std::string file = loadtarget(o);
    client::bytes data;
    std::uint8_t openstatus = 0;
    client::outcome got;
    {
        progressline bar;
        got = client::load(s, client::typed(name), data, openstatus, std::ref(bar));
    }
    if (got == client::outcome::nolink)
        return linkfailed(o);
    if (got == client::outcome::refused)
        return showrefusal(s, o, "load " + name, openstatus);
    if (int code = checkdrive(s, o, "load " + name))
        return code;
    errno = 0;
    if (!writehostfile(file, data)) {
        std::fprintf(stderr, "fennel: cannot write %s: %s\n", file == "-" ? "standard output" : file.c_str(),
                     std::strerror(errno));
        return hostfailed;
    }
    if (file != "-")
        std::printf("loaded %s: %zu bytes into %s\n", name.c_str(), data.size(), file.c_str());
    return done;
}

// The file that save sends, read whole before the server is asked for anything.
client::bytes savedata;

int readsavefile(const options& o)
{
    const std::string& file = o.args[1];
    std::FILE* in = std::fopen(file.c_str(), "rb");
    bool good = in != nullptr;
    savedata.clear();
    std::uint8_t chunk[65536];
    while (good) {
        // A short count means the end or an error, told apart below. A file of exactly 65,536
        // bytes takes a second read, which returns 0.
        std::size_t n = std::fread(chunk, 1, sizeof chunk, in);
        savedata.insert(savedata.end(), chunk, chunk + n);
        if (n < sizeof chunk) {
            good = !std::ferror(in); // a directory opens, but fails to read
            break;
        }
    }
    // Saved before fclose, which may overwrite the reason that fopen or fread left.
    int error = errno;
    if (in)
        std::fclose(in);
    if (!good) {
        std::fprintf(stderr, "fennel: cannot read %s: %s\n", file.c_str(), std::strerror(error));
        return hostfailed;
    }
    return done;
}

int save(client::session& s, const options& o)
{
    const std::string& file = o.args[1];
    // Without a '/', find_last_of gives npos, and adding 1 wraps to 0, so the whole name is kept.
    std::string name = o.args.size() > 2 ? o.args[2] : file.substr(file.find_last_of('/') + 1);
    // Only the last extension goes: "a.tar.gz" becomes "a.tar". A name whose first dot is its
    // first character, such as ".profile", is left whole, or nothing would remain of it.
    if (o.args.size() < 3 && name.find('.') != std::string::npos && name.find('.') > 0)
        name.erase(name.find_last_of('.'));
    const client::bytes& data = savedata;
    std::uint8_t openstatus = 0;
    client::outcome got;
    {
        progressline bar;
        bar.total = data.size();
        got = client::save(s, client::typed(name), data, openstatus, std::ref(bar));
    }
    if (got == client::outcome::nolink)
        return linkfailed(o);
    if (got == client::outcome::refused) {
        // A refused outcome has two meanings. If the open status is not opened_write, the file was
        // never opened; otherwise the open succeeded and the data was turned down later.
        if (openstatus != client::opened_write)
            return showrefusal(s, o, "save " + name, openstatus);
        std::fprintf(stderr, "fennel: save %s: the server did not accept all the data\n", name.c_str());
        // Called for the line it may print. Its code is ignored, so the exit status stays 1 even
        // if the drive reports no error.
        checkdrive(s, o, "save " + name);
        return refused;
    }
    if (int code = checkdrive(s, o, "save " + name))
        return code;
    std::printf("saved %s: %zu bytes as %s\n", file.c_str(), data.size(), name.c_str());
    return done;
}

int cmd(client::session& s, const options& o)
{
    std::string line;
    client::outcome got = client::command(s, client::typed(o.args[1]), line);
    if (got == client::outcome::nolink)
        return linkfailed(o);
    // The status line goes to standard output for a refused command too; only the exit status
    // differs.
    std::printf("%s\n", line.c_str());
    return got == client::outcome::ok ? done : refused;
}

int send(client::session& s, const options& o)
{
    if (!client::openchannel(s.l, 15, {}, s.crc))
        return linkfailed(o);
    client::bytes reply;
    client::outcome got = client::writecommand(s, client::typed(o.args[1]), reply);
    if (got == client::outcome::nolink || !client::closechannel(s.l, 15, s.crc))
        return linkfailed(o);
    if (got == client::outcome::refused) {
        std::printf("the command was not taken\n");
        return refused;
    }
    // A status line ends with its carriage return; anything else is drive memory.
    if (!reply.empty() && reply.back() == '\r') {
        std::string line(reply.begin(), reply.end() - 1);
        std::printf("%s\n", line.c_str());
        return client::lineisgood(line) ? done : refused;
    }
    for (std::size_t i = 0; i < reply.size(); ++i)
        std::printf("%02X%c", reply[i], i + 1 == reply.size() ? '\n' : ' ');
    return done;
}

int status(client::session& s, const options& o)
{
    std::string line;
    if (client::status(s, line) == client::outcome::nolink)
        return linkfailed(o);
    std::printf("%s\n", line.c_str());
    return done;
}

// Lets every row have a prepare function, so main can call it without a null test.
int nothingtoprepare(const options&) { return done; }

// The tool's commands, each with the arguments it takes (the first `needed` of `arguments`
// must be given) and what it does on this PC before the server is asked for anything.
struct toolcommand {
    std::string_view name;
    int (*run)(client::session&, const options&);
    // A nullptr ends the list early; checkarguments counts up to it to learn how many arguments
    // are allowed.
    std::array<const char*, 2> arguments;
    std::size_t needed;
    int (*prepare)(const options&);
};

constexpr toolcommand commands[] = {
    {"dir", dir, {"PATTERN", nullptr}, 0, nothingtoprepare},
    {"rawdir", rawdir, {"PATH", nullptr}, 0, nothingtoprepare},
    {"load", load, {"NAME", "FILE"}, 1, checkloadtarget},
    {"save", save, {"FILE", "NAME"}, 1, readsavefile},
    {"cmd", cmd, {"TEXT", nullptr}, 1, nothingtoprepare},
    {"send", send, {"TEXT", nullptr}, 1, nothingtoprepare},
    {"status", status, {nullptr, nullptr}, 0, nothingtoprepare},
    {"initport", nullptr, {nullptr, nullptr}, 0, nothingtoprepare}, // run by main: it opens no session
};

// What is wrong with the command's arguments, or "" when they fit it.
std::string checkarguments(const toolcommand& c, const options& o)
{
    std::string synopsis = "fennel " + std::string(c.name);
    std::size_t allowed = 0;
    // Arguments past the needed ones are shown in brackets. A bare "load" gives "load: missing
    // NAME (fennel load NAME [FILE])".
    for (std::size_t i = 0; i < c.arguments.size() && c.arguments[i]; ++i, ++allowed)
        synopsis += i < c.needed ? std::string(" ") + c.arguments[i] : std::string(" [") + c.arguments[i] + "]";
    std::size_t given = o.args.size() - 1;
    if (given < c.needed)
        return std::string(c.name) + ": missing " + c.arguments[given] + " (" + synopsis + ")";
    // args[0] is the command, so allowed + 1 is the first word too many: for "status x", allowed
    // is 0 and args[1] is "x".
    if (given > allowed)
        return std::string(c.name) + ": unexpected argument '" + o.args[allowed + 1] + "' (" + synopsis + ")";
    // Without this check, openlink would prefer the serial device and the port file would never
    // get its idle lines.
    if (c.name == "initport" && !o.serial.empty())
        return "initport makes the virtual cable's port file, which a serial line has none of";
    if (c.name == "initport" && o.portfile.empty())
        return "initport needs a port file: give --portfile PATH or set FENNELD_PORTFILE";
    return "";
}

int initport(const options& o)
{
    // Opening the link sets the client's lines idle, so a server started later sees no request.
    if (!client::createportfile(o.portfile)) {
        if (errno == EBUSY)
            std::fprintf(stderr, "fennel: %s is in use by a running server; left as it is\n", o.portfile.c_str());
        else
            std::fprintf(stderr, "fennel: cannot create %s: %s\n", o.portfile.c_str(), std::strerror(errno));
        return nolink;
    }
    std::string error;
    // The link is a temporary, dropped at once; opening it is what stores the line levels. Those
    // levels belong to the wiring chosen, so --cable matters here as well.
    if (!openlink(o, error)) {
        std::fprintf(stderr, "fennel: %s\n", error.c_str());
        return nolink;
    }
    return done;
}

} // namespace

int main(int argc, char** argv)
{
    options o;
    if (std::string problem = parse(argc, argv, o); !problem.empty())
        return usageerror(problem);
    // Has to come before args[0] is used, since args may be empty in this case.
    if (o.help || o.version) {
        if (o.help)
            std::fputs(usage, stdout);
        else
            std::printf("fennel %s\n", FENNEL_VERSION);
        return done;
    }
    // Everything that can be told without the server is told before it is asked anything.
    const toolcommand* chosen = nullptr;
    for (const auto& c : commands)
        if (o.args[0] == c.name)
            chosen = &c;
    if (!chosen)
        return usageerror("unknown command '" + o.args[0] + "'");
    if (std::string problem = checkarguments(*chosen, o); !problem.empty())
        return usageerror(problem);
    if (int code = chosen->prepare(o))
        return code;
    // Only initport has no run function. It is handled before the link is opened, as it must first
    // create the port file that the link maps.
    if (!chosen->run)
        return initport(o);
    std::string error;
    auto l = openlink(o, error);
    if (!l) {
        std::fprintf(stderr, "fennel: %s\n", error.c_str());
        return nolink;
    }
    // The cast loses nothing, because --block is held to 65535. l keeps ownership of the link and
    // outlives the session that works on it.
    client::session s{*l, o.crc, static_cast<std::uint16_t>(o.block)};
    return chosen->run(s, o);
}
