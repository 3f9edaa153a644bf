// The cable pictures and pin tables of docs/cables.md, made from the tables the drivers use (the
// wirings, the nibble cable's lines) and the PC's assignment of register bits to connector pins,
// so that the page cannot tell another story than the code.
//
//   cablepictures DOCS   writes DOCS/cables/*.svg and the part of DOCS/cables.md between its
//                        two markers; exit status 1 when a file cannot be read or written.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "link/nibblelines.h"
#include "link/ports.h"
#include "link/wiring.h"

namespace {

enum class flow { out, in, both, held };

// What one pin carries on one cable.
struct pinuse {
    const portpin* pin;
    flow direction;
    std::string line; // what it carries, in the words of the protocol
    std::string one;  // the pin's level when the line is 1 (or asserted): "high" or "low"
};

struct cabledrawing {
    std::string file;  // the picture's name, in cables/
    std::string title; // "Wiring A"
    std::string programs;
    std::vector<pinuse> pins;
};

const portpin& pinof(unsigned short port, unsigned bit)
{
    for (const auto& p : portpins)
        if (p.port == port && p.bit == bit)
            return p;
    std::fprintf(stderr, "cablepictures: no pin for bit %u of 0x%X\n", bit, port);
    std::exit(1);
}

unsigned bitof(std::uint8_t mask)
{
    unsigned bit = 0;
    while (bit < 8 && !(mask & (1u << bit)))
        ++bit;
    return bit;
}

// The pin's level for a register bit of the given value.
std::string level(const portpin& p, bool registerbit) { return registerbit != p.inverted ? "high" : "low"; }

// A line on one register bit, joined to a pin that already carries another (wiring D reads back
// the bits it writes).
void add(std::vector<pinuse>& pins, unsigned short port, std::uint8_t mask, flow direction, const std::string& line,
         bool registerbit)
{
    const portpin& p = pinof(port, bitof(mask));
    for (auto& u : pins)
        if (u.pin == &p) {
            u.direction = flow::both;
            u.line += "; " + line;
            u.one += "; " + level(p, registerbit);
            return;
        }
    pins.push_back({&p, direction, line, level(p, registerbit)});
}

cabledrawing clockeddrawing(const wiring& w)
{
    cabledrawing d;
    char letter = static_cast<char>(w.name - 'A' + 'a');
    d.file = std::string("wiring-") + letter + ".svg";
    d.title = std::string("Wiring ") + w.name;
    d.programs = std::string("fenneld-w") + letter + "-lib, fenneld-w" + letter + "-io";
    // The server's lines: clock-out is what changes from the answer to receiving with clock-out
    // 1, data-out what changes from idle to the answer; a bit set in neither state is held.
    std::uint8_t clockout = w.answer ^ w.receivehigh, dataout = w.idle ^ w.answer;
    add(d.pins, controlport, clockout, flow::out, "clock-out", (w.receivehigh & clockout) != 0);
    add(d.pins, controlport, dataout, flow::out, "data-out", (w.answer & dataout) != 0);
    for (unsigned bit = 0; bit < 4; ++bit) {
        std::uint8_t mask = static_cast<std::uint8_t>(1u << bit);
        if (!(mask & (clockout | dataout)) && (w.idle & mask))
            add(d.pins, controlport, mask, flow::held, "held at register value 1", true);
    }
    add(d.pins, w.inputport, w.clockmask, flow::in, "clock-in", w.clockone != 0);
    add(d.pins, w.inputport, w.datamask, flow::in, "data-in", w.dataone != 0);
    add(d.pins, w.inputport, w.requestmask, flow::in, "request (1: asserted)", w.requestasserted != 0);
    return d;
}

cabledrawing nibbledrawing()
{
    cabledrawing d{"nibble.svg", "The nibble cable", "fenneld-nib-lib, fenneld-nib-io", {}};
    for (unsigned bit = 0; bit < 8; ++bit)
        if (serverhalfmask & (1u << bit))
            add(d.pins, dataport, static_cast<std::uint8_t>(1u << bit), flow::out,
                "PC's half, bit " + std::to_string(bit - bitof(serverhalfmask)), true);
    add(d.pins, dataport, strobebit, flow::out, "strobe, pulsed once per half", true);
    for (unsigned bit = 0; bit < 8; ++bit)
        if (halfmask & (1u << bit))
            add(d.pins, statusport, static_cast<std::uint8_t>(1u << bit), flow::in,
                "Commodore's half, bit " + std::to_string(bit - bitof(halfmask)), true);
    add(d.pins, statusport, handshakebit, flow::in, "handshake (1: low half, 0: high half)", true);
    return d;
}

const char* colour(flow f)
{
    switch (f) {
    case flow::out: return "#d95f02";
    case flow::in: return "#1b6fb8";
    case flow::both: return "#7b3fa0";
    case flow::held: return "#8c8c8c";
    }
    return "#000000";
}

const char* direction(flow f)
{
    switch (f) {
    case flow::out: return "PC to Commodore";
    case flow::in: return "Commodore to PC";
    case flow::both: return "both ways";
    case flow::held: return "PC, held";
    }
    return "";
}

std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return out;
}

// The cable's plug for the PC's socket, seen from its pins: pins 1 to 13 in the top row from the
// left, 14 to 25 below; each used pin coloured by its direction and labelled. Each label has a
// height of its own, the leftmost pin's farthest from the shell, so that no leader crosses a label.
std::string svg(const cabledrawing& d)
{
    constexpr int width = 980, height = 500, left = 190, pitch = 40, toprow = 330, bottomrow = 374, step = 24;
    std::ostringstream s;
    s << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
      << "\" viewBox=\"0 0 " << width << ' ' << height << "\" font-family=\"sans-serif\" font-size=\"14\">\n";
    s << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    s << "<text x=\"20\" y=\"30\" font-size=\"20\" font-weight=\"bold\">" << escaped(d.title) << ": " << d.programs
      << "</text>\n";
    s << "<text x=\"20\" y=\"54\">The plug of the cable that goes into the PC's parallel port, seen from its pins "
         "(the PC's socket is its mirror image).</text>\n";
    const flow kinds[] = {flow::out, flow::in, flow::both, flow::held};
    int y = 100;
    for (flow f : kinds) {
        s << "<circle cx=\"30\" cy=\"" << y << "\" r=\"8\" fill=\"" << colour(f) << "\"/>"
          << "<text x=\"46\" y=\"" << y + 5 << "\">" << direction(f) << "</text>\n";
        y += 24;
    }
    s << "<circle cx=\"30\" cy=\"" << y << "\" r=\"8\" fill=\"#000000\"/><text x=\"46\" y=\"" << y + 5
      << "\">ground</text>\n";
    // The shell: a trapezoid, the wider row on top.
    int x1 = left - 34, x2 = left + 12 * pitch + 34;
    s << "<path d=\"M " << x1 << ' ' << toprow - 30 << " L " << x2 << ' ' << toprow - 30 << " L " << x2 - 22 << ' '
      << bottomrow + 30 << " L " << x1 + 22 << ' ' << bottomrow + 30
      << " Z\" fill=\"#e8e8e8\" stroke=\"#444444\" stroke-width=\"3\" stroke-linejoin=\"round\"/>\n";
    int topused = 0, bottomused = 0;
    for (const auto& u : d.pins)
        (u.pin->pin <= 13 ? topused : bottomused) += 1;
    int topshown = 0, bottomshown = 0;
    for (int pin = 1; pin <= 25; ++pin) {
        bool top = pin <= 13;
        int x = top ? left + (pin - 1) * pitch : left + pitch / 2 + (pin - 14) * pitch;
        int cy = top ? toprow : bottomrow;
        const pinuse* use = nullptr;
        for (const auto& u : d.pins)
            if (u.pin->pin == pin)
                use = &u;
        bool ground = pin >= 18;
        const char* fill = use ? colour(use->direction) : ground ? "#000000" : "#ffffff";
        s << "<circle cx=\"" << x << "\" cy=\"" << cy << "\" r=\"14\" fill=\"" << fill
          << "\" stroke=\"#444444\" stroke-width=\"2\"/>";
        s << "<text x=\"" << x << "\" y=\"" << cy + 5 << "\" text-anchor=\"middle\" font-size=\"12\" fill=\""
          << (use || ground ? "#ffffff" : "#444444") << "\">" << pin << "</text>\n";
        if (!use)
            continue;
        int rank = top ? topused - topshown++ : bottomused - bottomshown++;
        int end = top ? toprow - 40 - rank * step : bottomrow + 40 + rank * step;
        s << "<line x1=\"" << x << "\" y1=\"" << (top ? cy - 14 : cy + 14) << "\" x2=\"" << x << "\" y2=\"" << end
          << "\" stroke=\"" << colour(use->direction) << "\" stroke-width=\"2\"/>";
        s << "<text x=\"" << x + 6 << "\" y=\"" << end + 5 << "\" fill=\"" << colour(use->direction) << "\">" << pin << ' '
          << use->pin->signal << ": " << escaped(use->line) << "</text>\n";
    }
    s << "<text x=\"" << x2 + 10 << "\" y=\"" << bottomrow + 4 << "\" fill=\"#444444\">18 to 25: ground</text>\n";
    s << "</svg>\n";
    return s.str();
}

const char* registername(unsigned short port)
{
    return port == dataport ? "data" : port == statusport ? "status" : "control";
}

// The page's generated part: a table of pins for each cable, its picture, and how to tell the
// cables apart by the pins they use.
std::string tables(const std::vector<cabledrawing>& drawings)
{
    std::ostringstream s;
    s << "| Cable | Pins the program drives or reads, besides ground (18 to 25) | Programs |\n|---|---|---|\n";
    for (const auto& d : drawings) {
        std::vector<int> numbers;
        for (const auto& u : d.pins)
            numbers.push_back(u.pin->pin);
        std::sort(numbers.begin(), numbers.end());
        s << "| " << d.title << " | ";
        for (std::size_t i = 0; i < numbers.size(); ++i)
            s << (i ? ", " : "") << numbers[i];
        s << " | `" << d.programs.substr(0, d.programs.find(',')) << "`, `" << d.programs.substr(d.programs.find(',') + 2)
          << "` |\n";
    }
    for (const auto& d : drawings) {
        s << "\n### " << d.title << "\n\n";
        s << "![" << d.title << ": the PC's pins](cables/" << d.file << ")\n\n";
        s << "| Pin | PC signal | Register bit | Carries | From | Pin level at 1 |\n|---|---|---|---|---|---|\n";
        std::vector<const pinuse*> sorted;
        for (const auto& u : d.pins)
            sorted.push_back(&u);
        std::sort(sorted.begin(), sorted.end(), [](const pinuse* a, const pinuse* b) { return a->pin->pin < b->pin->pin; });
        for (const pinuse* u : sorted)
            s << "| " << int(u->pin->pin) << " | " << u->pin->signal << (u->pin->inverted ? " (inverted)" : "") << " | "
              << registername(u->pin->port) << ' ' << int(u->pin->bit) << " | " << u->line << " | "
              << direction(u->direction) << " | " << u->one << " |\n";
        s << "| 18 to 25 | ground | | ground | | |\n";
    }
    return s.str();
}

bool writefile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "cablepictures: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

constexpr const char begin[] = "<!-- made by tools/cablepictures.cpp: begin -->\n";
constexpr const char end[] = "<!-- made by tools/cablepictures.cpp: end -->\n";

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: cablepictures DOCS\n");
        return 2;
    }
    std::string docs = argv[1];
    std::vector<cabledrawing> drawings;
    for (const auto& w : wirings)
        drawings.push_back(clockeddrawing(w));
    drawings.push_back(nibbledrawing());
    for (const auto& d : drawings)
        if (!writefile(docs + "/cables/" + d.file, svg(d)))
            return 1;

    std::string page = docs + "/cables.md";
    std::ifstream in(page, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t from = text.find(begin), to = text.find(end);
    if (!in.good() && text.empty()) {
        std::fprintf(stderr, "cablepictures: cannot read %s\n", page.c_str());
        return 1;
    }
    if (from == std::string::npos || to == std::string::npos || to < from) {
        std::fprintf(stderr, "cablepictures: %s lacks the markers of the generated part\n", page.c_str());
        return 1;
    }
    text.replace(from + sizeof begin - 1, to - from - (sizeof begin - 1), tables(drawings));
    return writefile(page, text) ? 0 : 1;
}
