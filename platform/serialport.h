// The serial port. A name is a device (/dev/ttyUSB0, COM3); the name "COM2", the default, is on
// POSIX the device named by FENNELD_COM2, else /dev/ttyS1.
#pragma once

#include <cstddef>

// openfailed: the device cannot be opened (missing, no permission); configfailed: it opened but
// takes no serial line settings (not a terminal, such as /dev/null); busy: another program (a
// second server) has the port, which is opened without sharing. Every failure leaves its cause
// in errno.
enum class serialopen { ok, openfailed, configfailed, timeoutsfailed, busy };

// Open and configure: 115200 8N1, RTS/CTS, DTR on, raw, 10 ms bounds on one-byte transfers.
serialopen serial_open(const char* name);
// The device the port name stands for, for messages.
const char* serial_device(const char* name);
// The default port in words, for --help.
extern const char serial_defaultdevice[];
// After an open refused for lack of permission: how the user may come to open the device (the
// group that owns it), or nullptr where the platform has no such advice.
const char* serial_permissionhint(const char* device);
enum class serialwait { input, hungup, stop };
// Idle, before a request: wait without a time slice until a byte can be read, or the line has
// hung up (the other end closed, the adapter unplugged), or an orderly stop is asked (stop).
// Where the platform has no such wait it returns input at once and the read bound paces the
// idle loop.
serialwait serial_await();
// After a hang-up: whether the device can come back under its name. A pseudo-terminal's own node
// (/dev/pts/N) cannot: its number goes to the next terminal made on the machine, whose bytes a
// reopen would take. A name that leads to one through a symbolic link is followed anew, as the
// name of a real device is.
bool serial_comesback();
// After a hang-up: close the port, wait about a second, and open and configure it again under
// its name; false when it is not back yet.
bool serial_reopen(const char* name);
// One byte within the read bound; false when none came.
bool serial_read(unsigned char& byte);
// One byte within the write bound; false when it could not be written.
bool serial_write(unsigned char byte);
// A run of bytes, written as the line takes them: false when it took none for the write bound.
bool serial_writeall(const unsigned char* data, std::size_t length);
// Wait until everything written has been transmitted. bound_ms 0: no bound of its own; false
// when a signal interrupted the wait (the caller tells whether its deadline passed and waits
// again if not). Otherwise false when the port did not drain within bound_ms; what it still
// held back is then discarded, so that no later flush can block on it. Safe in a signal handler.
bool serial_flush(unsigned bound_ms);
void serial_close();
