// A Windows helper of the package test: runs a program and waits, within a bound, until it and
// every process it started have ended. An NSIS uninstaller goes on as a copy of itself after the
// process that was started has ended; a job object holds them all.
// Usage: waitall SECONDS PROGRAM [ARGUMENTS...]. Exit status: the program's; 124, with a line
// that says so, when the bound ran out first.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <windows.h>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    DWORD bound = static_cast<DWORD>(std::atoi(argv[1])) * 1000;
    // Quotes only where a word needs them: NSIS takes "/S" only as it is.
    std::string command;
    for (int i = 2; i < argc; ++i) {
        std::string word = argv[i];
        bool quoted = word.empty() || word.find_first_of(" \t") != std::string::npos;
        command += (i > 2 ? " " : "") + (quoted ? "\"" + word + "\"" : word);
    }
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (!job || !CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                                &startup, &started)) {
        std::printf("waitall: cannot start %s: error %lu\n", argv[2], GetLastError());
        return 127;
    }
    if (!AssignProcessToJobObject(job, started.hProcess)) {
        std::printf("waitall: cannot put %s in a job: error %lu\n", argv[2], GetLastError());
        TerminateProcess(started.hProcess, 1);
        return 127;
    }
    ResumeThread(started.hThread);
    DWORD begun = GetTickCount();
    for (;;) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
        if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr)) {
            std::printf("waitall: cannot ask the job about %s: error %lu\n", argv[2], GetLastError());
            return 127;
        }
        if (info.ActiveProcesses == 0)
            break;
        if (GetTickCount() - begun > bound) {
            std::printf("waitall: %s and what it started still ran after %s s (%lu processes)\n", argv[2], argv[1],
                        info.ActiveProcesses);
            return 124;
        }
        Sleep(50);
    }
    DWORD status = 1;
    GetExitCodeProcess(started.hProcess, &status);
    return static_cast<int>(status);
}
