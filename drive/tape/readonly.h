// What the archives entered read-only as directories (a tape, a Lynx archive) share: the
// archive behind a path, the frame of their listings, and the answers to what would change them.
// Each kind keeps its own reading of the archive and its own opens.
#pragma once

#include <algorithm>

#include "drive/dirops.h"
#include "drive/image/image.h"
#include "drive/listing.h"
#include "drive/storage/storage.h"

// Open the archive that path (ending in '/') enters; its host path goes to hostpath. False,
// with the error channel set, when it cannot be opened.
bool openarchive(const char* path, char (&hostpath)[hostpathsize], storage& s);

// The archive could not be read: the listing is empty, the error channel tells why.
openresult notlisted(int channel, const char* path);

// Path resolution inside the archive: it holds no subdirectories and no images.
bool readonlysubdir(const char* path, const patterns& want, char (&hostname)[hostnamesize], bool& found);

// The archive's name as the title of a listing's header (titlelimit bytes; 0 and 0xA0 show as
// spaces); kind, 5 bytes, where the DOS type stands.
listrecord basictitle(const unsigned char* title, const char* kind);
listrecord rawtitle(const unsigned char* title);

// The log name of a scratch (name,type) or a removed directory (flag 1: name).
void removedname(const unsigned char* name, const unsigned char* type, int flag, char (&logname)[hostnamesize]);

// The listing of the archive's files after its header: eachfile(visit) calls
// visit(entry, line) for each file in order (its image directory entry and listing record)
// until visit returns true.
template <class Each>
void listfiles(int channel, const patterns& want, Each&& eachfile)
{
    // The files that pass first counted, so that the listing keeps room to tell how many of
    // them it leaves out, and leaves none out when the last one fits.
    unsigned passing = 0, shown = 0;
    eachfile([&](const unsigned char*, unsigned char* line) {
        passing += passes(line, want) && datepasses(want, datestamp{});
        return false;
    });
    eachfile([&](const unsigned char* entry, unsigned char* line) {
        if (!passes(line, want) || !datepasses(want, datestamp{}))
            return false;
        if (!roomforline(channel, want, passing - shown > 1 ? 2 : 1))
            return true;
        // These archives keep no dates: a dated listing shows none, and date bounds pass no file.
        listappend(channel, listingline(line, entry[e_blocks] | entry[e_blocks + 1] << 8, want, datestamp{}));
        ++shown;
        return false;
    });
    if (shown < passing)
        listappend(channel, closingline(morefiles, std::min<unsigned>(passing - shown, blocklimit)));
    listappend(channel, closingline(blocksfree, 0));
}

// The raw listing's records of the archive's files, eachfile as for listfiles.
template <class Each>
void listrawfiles(int channel, Each&& eachfile)
{
    eachfile([&](const unsigned char*, unsigned char* line) { return !listappend(channel, line, recordsize); });
}

// What the archive answers to the commands that would change it: 26 WRITE PROTECT ON.
bool readonlyrename(const char* path, const unsigned char* newname, const patterns& old, movelog& log);
bool readonlycopy(const char* path, const unsigned char* newname, std::span<const patterns> sources, movelog& log);
bool readonlynewdisk(const char* path, const unsigned char* name, const unsigned char* id, char (&logname)[hostnamesize]);
void readonlyvalidate(const char* path);
bool readonlylock(const char* path, const unsigned char* name, const unsigned char* type, char (&logname)[hostnamesize],
                  bool& locked);
