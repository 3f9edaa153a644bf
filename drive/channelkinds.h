// The kinds of open channel the drive binds at open, each a row of operations (state/channels.h)
// with its own state kept by the kind.
#pragma once

#include <cstdio>

#include "state/channels.h"

// A host file, read or written through a stream of its own.
extern const channelkind hostfilechannel;
// A file inside a disk image (drive/imagechannel.cpp).
extern const channelkind imagefilechannel;
// A file of a tape archive.
extern const channelkind tapefilechannel;
// A "$" listing built into the channel's buffer.
extern const channelkind listingchannel;
// Channel 15: the status line to read, drive commands to write.
extern const channelkind commandchannelkind;

// The host file channels' streams (nullptr when the channel holds none).
extern std::array<std::FILE*, nchannels> files;
// Bind the channel to an open host stream, which it reads or writes; closed with the channel.
void hostbind(int channel, std::FILE* stream, bool writing);
// Close the channel as an open over it does, as a cut: a SAVE into a host folder still open is
// left under its hidden name, not put in place unfinished.
void cutchannel(int channel);
// Bind the channel to a file of a tape archive (its storage, closed with the channel): its load
// address, then length bytes from offset.
struct storage;
void tapebind(int channel, const storage& s, unsigned loadaddress, long long offset, long long length);
// Bind the channel to length bytes of a storage from offset (an archive member's), the same way.
void storagebind(int channel, const storage& s, long long offset, long long length);
// Bind channel 15 to the command channel (its status line stays as it is).
void bindcommandchannel();
