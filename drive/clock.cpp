// The drive's clock and the T-R and T-W commands that read and set it.
#include "drive/clock.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "drive/drive.h"
#include "state/channels.h"
#include "state/log.h"
#include "state/status.h"

namespace {

// Seconds the drive's clock runs ahead of the host's.
std::atomic<long long> clockoffset{0};

constexpr std::size_t letterat = 3, timeat = 4;

// The day names of the A form (four bytes each) and the I form (three).
constexpr std::array<const char*, 7> asciidays = {"SUN.", "MON.", "TUES", "WED.", "THUR", "FRI.", "SAT."};
constexpr std::array<const char*, 7> isodays = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

int hour12(const std::tm& t) { return t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12; }
unsigned char bcd(int value) { return static_cast<unsigned char>(value / 10 << 4 | value % 10); }

// The time in the form of the letter into out; its length, or 0 for a letter of no form.
std::size_t formattime(unsigned char letter, const std::tm& t, unsigned char (&out)[32])
{
    char* text = reinterpret_cast<char*>(out);
    switch (letter) {
    case 'A':
        return static_cast<std::size_t>(std::snprintf(text, sizeof out, "%s %02d/%02d/%02d %02d:%02d:%02d %s\r",
                                                      asciidays[static_cast<std::size_t>(t.tm_wday)], t.tm_mon + 1,
                                                      t.tm_mday, t.tm_year % 100, hour12(t), t.tm_min, t.tm_sec,
                                                      t.tm_hour < 12 ? "AM" : "PM"));
    case 'I':
        return static_cast<std::size_t>(std::snprintf(text, sizeof out, "%04d-%02d-%02dT%02d:%02d:%02d %s\r",
                                                      t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                                                      t.tm_min, t.tm_sec,
                                                      isodays[static_cast<std::size_t>(t.tm_wday)]));
    case 'D':
    case 'B': {
        const int fields[8] = {t.tm_wday, letter == 'D' ? t.tm_year : t.tm_year % 100, t.tm_mon + 1, t.tm_mday,
                               hour12(t), t.tm_min, t.tm_sec, t.tm_hour < 12 ? 0 : 1};
        for (std::size_t i = 0; i < 8; ++i)
            out[i] = letter == 'D' ? static_cast<unsigned char>(fields[i]) : bcd(fields[i]);
        out[8] = '\r';
        return 9;
    }
    default:
        return 0;
    }
}

// A date and time as T-W gives them, before the calendar checks them.
struct settime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Decimal digits at text[at] (count of them); -1 when the text is shorter or holds another byte.
int digits(const unsigned char* text, std::size_t length, std::size_t at, std::size_t count)
{
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (i >= length || text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool bytesare(const unsigned char* text, std::size_t length, std::size_t at, const char* bytes)
{
    std::size_t n = std::strlen(bytes);
    return at + n <= length && std::memcmp(text + at, bytes, n) == 0;
}

int fullyear(int twodigits) { return twodigits < 80 ? 2000 + twodigits : 1900 + twodigits; }

// A 12-hour clock's hour and the PM flag as a 24-hour clock's; -1 when they are none.
int hour24(int hour, int pm)
{
    if (hour < 1 || hour > 12 || pm < 0 || pm > 1)
        return -1;
    return hour % 12 + 12 * pm;
}

// The time after the form letter (text and length from there); false when it is not in the form.
bool parsetime(unsigned char letter, const unsigned char* text, std::size_t length, settime& out)
{
    switch (letter) {
    case 'A': { // DAY. MM/DD/YY HH:MM:SS AM
        int pm = bytesare(text, length, 23, "AM") ? 0 : bytesare(text, length, 23, "PM") ? 1 : -1;
        int year = digits(text, length, 11, 2);
        out = {year < 0 ? -1 : fullyear(year), digits(text, length, 5, 2), digits(text, length, 8, 2),
               hour24(digits(text, length, 14, 2), pm), digits(text, length, 17, 2), digits(text, length, 20, 2)};
        return bytesare(text, length, 4, " ") && bytesare(text, length, 7, "/") && bytesare(text, length, 10, "/") &&
               bytesare(text, length, 13, " ") && bytesare(text, length, 16, ":") && bytesare(text, length, 19, ":") &&
               bytesare(text, length, 22, " ");
    }
    case 'I': // YYYY-MM-DDTHH:MM:SS, the day's name after it not needed
        out = {digits(text, length, 0, 4), digits(text, length, 5, 2), digits(text, length, 8, 2),
               digits(text, length, 11, 2), digits(text, length, 14, 2), digits(text, length, 17, 2)};
        return bytesare(text, length, 4, "-") && bytesare(text, length, 7, "-") && bytesare(text, length, 10, "T") &&
               bytesare(text, length, 13, ":") && bytesare(text, length, 16, ":");
    case 'D':
    case 'B': {
        if (length < 8)
            return false;
        int f[8];
        for (std::size_t i = 0; i < 8; ++i) {
            unsigned char b = text[i];
            if (letter == 'B' && ((b >> 4) > 9 || (b & 0x0F) > 9))
                return false;
            f[i] = letter == 'B' ? (b >> 4) * 10 + (b & 0x0F) : b;
        }
        int year = letter == 'B' || f[1] < 80 ? fullyear(f[1] % 100) : 1900 + f[1];
        out = {year, f[2], f[3], hour24(f[4], f[7]), f[5], f[6]};
        return true;
    }
    default:
        return false;
    }
}

// The host time of a date and time on the local calendar; false for one the calendar lacks
// (the 31st of February, minute 60).
bool hosttime(const settime& s, std::time_t& out)
{
    if (s.year < 1900 || s.month < 1 || s.month > 12 || s.day < 1 || s.day > 31 || s.hour < 0 || s.hour > 23 ||
        s.minute < 0 || s.minute > 59 || s.second < 0 || s.second > 59)
        return false;
    std::tm t{};
    t.tm_year = s.year - 1900, t.tm_mon = s.month - 1, t.tm_mday = s.day;
    t.tm_hour = s.hour, t.tm_min = s.minute, t.tm_sec = s.second;
    t.tm_isdst = -1;
    out = std::mktime(&t);
    return out != static_cast<std::time_t>(-1) && t.tm_mday == s.day && t.tm_mon == s.month - 1;
}

// The letter as the log shows it.
char shown(unsigned char letter) { return letter > 0x20 && letter < 0x7F ? static_cast<char>(letter) : '?'; }

void readclock(unsigned char letter)
{
    std::tm now{};
    unsigned char bytes[32];
    std::size_t n = 0;
    if (!driveclock(now) || (n = formattime(letter, now, bytes)) == 0) {
        seterror(dos::syntax, 0);
        logcommand("Clock read %c\n", shown(letter));
        return;
    }
    seterror(dos::ok, 0);
    logcommand("Clock read %c\n", shown(letter));
    // The time takes the status line's place until it has been read.
    std::memcpy(buffer[errorchannel].data(), bytes, n);
    buffbytes[errorchannel] = static_cast<std::uint16_t>(n);
    buffp[errorchannel] = 0;
}

void writeclock(unsigned char letter, const unsigned char* text, std::size_t length)
{
    settime s;
    std::time_t given = 0;
    if (!parsetime(letter, text, length, s) || !hosttime(s, given)) {
        seterror(dos::syntax, 0);
        logcommand("Clock set %c\n", shown(letter));
        return;
    }
    clockoffset = static_cast<long long>(given) - static_cast<long long>(std::time(nullptr));
    seterror(dos::ok, 0);
    logcommand("Clock set to %04d-%02d-%02d %02d:%02d:%02d\n", s.year, s.month, s.day, s.hour, s.minute, s.second);
}

} // namespace

bool driveclock(std::tm& out)
{
    std::time_t now = static_cast<std::time_t>(static_cast<long long>(std::time(nullptr)) + clockoffset.load());
    return localtime_r(&now, &out) != nullptr;
}

void do_clock(unsigned char* text, std::size_t length)
{
    unsigned char letter = length > letterat ? text[letterat] : 0;
    if (text[2] == 'R')
        readclock(letter);
    else if (text[2] == 'W')
        writeclock(letter, text + timeat, length > timeat ? length - timeat : 0);
    else
        seterror(dos::unknowncommand, 0); // T- with a letter no clock command has
}
