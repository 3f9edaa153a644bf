// The channel table and the error channel: the state that the request handlers, the drive and
// the links all report into, kept below them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr int nchannels = 16;
inline constexpr int errorchannel = 15;
inline constexpr std::size_t buffersize = 65536;

// What a channel does with the requests that follow its open: the operations of the kind of
// file (or listing, or command channel) the open bound it to, carried by the channel. The request
// handlers call through it and never ask which kind it is; a new kind of open file is a new row.
// No field is empty.
struct channelkind {
    const char* name; // "closed", "host file", ...: for the log and the tests
    // false: a write request is refused before its data block ("Not writeable.").
    bool takesblocks;
    // A block for the read request: at most replywanted(length) bytes (a kind whose bytes wait
    // in the channel's buffer takes length as it is), data pointed at them, status the byte the
    // reply ends with.
    std::size_t (*read)(int channel, std::uint16_t length, const unsigned char*& data, unsigned char& status);
    // After the read's reply went out whole.
    void (*readanswered)(int channel);
    // A data block received whole: true when it is in the file (accepted), false when refused
    // with nothing of it kept (the kind has set the error channel or logged as it must).
    bool (*write)(int channel, const unsigned char* data, std::size_t length);
    // After the write's status byte went out, taken or not.
    void (*writeanswered)(int channel);
    // Complete what the channel holds and let it go; the channel is closed after it.
    void (*close)(int channel);
    // Move to a record and a byte in it; false for a kind without records (the caller answers).
    bool (*position)(int channel, unsigned record, unsigned offset);
};

// A closed channel: reads give nothing with status 0x00, writes are refused before their block.
extern const channelkind closedchannel;

// The channel table: the kind each channel is bound to, and the buffers of the kinds that keep
// their bytes here (listings, the status line, and a block read or written). Static for the life
// of the process; the kinds keep the rest of their own state.
extern std::array<const channelkind*, nchannels> channelmode;
extern std::array<std::array<unsigned char, buffersize>, nchannels> buffer;
extern std::array<std::uint16_t, nchannels> buffbytes; // fill count, modulo 65536
extern std::array<std::uint16_t, nchannels> buffp;     // read position, modulo 65536

// Bind every channel to no file (nothing is closed).
void closeallchannels();

// Replace the status line in channel 15's buffer: code, text, value and two zero fields, as in
// "73, FENNEL 0.19 SKYLARK,000,000,000\r" (36 bytes at version 0.19) and "00, OK,000,000,000\r" (19 bytes).
void seterror(unsigned code, int value);
// The same with a second number after the value: a track and a sector, as the block commands
// report them ("65, NO BLOCK,019,000,000\r").
void seterror(unsigned code, int value, int second);
// Called right after a host call: 0 sets "00, OK", anything else maps errno by name.
void errtochannel15(int failed);
