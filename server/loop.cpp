// The command loop and its dispatch table.
#include <atomic>
#include <cstdint>

#include "drive/diskchange.h"
#include "link/link.h"
#include "platform/panel.h"
#include "platform/thread.h"
#include "server/fenneld.h"
#include "state/log.h"

namespace {

struct request {
    unsigned char command;
    void (*handler)(int crc);
    int crc;
};

// The CRC form of each request is its plain command byte with bit 7 set.
constexpr request dispatchtable[] = {
    {0x4F, openfile, 0},  {0xCF, openfile, 1},  // open
    {0x43, closefile, 0}, {0xC3, closefile, 1}, // close
    {0x52, readfile, 0},  {0xD2, readfile, 1},  // read
    {0x57, writefile, 0}, {0xD7, writefile, 1}, // write
};

// Written by the worker only; the status window reads it.
std::uint64_t bytesmoved = 0;

} // namespace

void countbytes(std::size_t n)
{
    bytesmoved += n;
    panel_bytes(bytesmoved);
}

// The disk change asked from the PC side, made here between requests: a channel open in the
// disk left keeps its own image until its close, and the next request finds the new disk.
bool changedisks()
{
    int steps = 0;
    bool home = false;
    char shown[diskshownsize];
    if (!takediskchange(steps, home))
        return false;
    if (changedisk(steps, home, shown))
        panel_disk(shown);
    return true;
}

void dispatch(unsigned char command)
{
    for (const auto& row : dispatchtable) {
        if (row.command == command) {
            row.handler(row.crc);
            return;
        }
    }
    lfprintf("Unknown command %02X\n", command);
}

void SkylarkLoop(void*)
{
    bool announced = false; // "ready." is the last line of the log
    for (;;) {
        // An orderly stop is taken here, between requests (one under way has ended): the open
        // files are closed as a CLOSE closes them, and the worker waits for the end.
        if (stopasked()) {
            closeopenfiles();
            workerstopped();
        }
        // "ready." is held to go out with the next line, or when the wait goes on (the link's
        // quietbegins): a request that follows at once costs one write for both.
        if (!announced)
            lfhold("ready.\n");
        announced = false;
        // After the "ready." that ends the request before, so that the change's lines stand on
        // their own (a request's line may wait for its end), and followed by one of its own.
        if (changedisks())
            lfhold("ready.\n");
        unsigned char command = 0;
        bool received;
        // 0x00 goes back to the wait without "ready.".
        while ((received = awaitcommand(command)) && command == 0x00) {
        }
        if (!received) {
            if (const char* why = linkgone()) {
                closeopenfiles(); // between requests: what was saved ends closed
                if (stopasked())
                    workerstopped();
                linklost(why);
            }
            announced = workerwanted() && !stopasked(); // woken for a disk change
            continue;
        }
        dispatch(command);
        endrequest();
    }
}
