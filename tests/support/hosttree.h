// A fixture for in-process drive tests: a temporary host tree as the working directory, the
// log opened beside it, and the host seam and working directory put back afterwards.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/hostfs.h"
#include "state/log.h"

class HostTree : public ::testing::Test {
protected:
    char top[64] = "/tmp/fenneld-tree-XXXXXX";
    std::string oldcwd, logname;
    std::size_t logseen = 0;
    hostcalls saved = host;

    void SetUp() override
    {
        oldcwd = std::filesystem::current_path();
        ASSERT_TRUE(mkdtemp(top));
        std::filesystem::current_path(top);
        logname = std::string(top) + ".log";
        ASSERT_TRUE(lfopen(logname.c_str()));
    }
    void TearDown() override
    {
        host = saved;
        lfclose();
        std::remove(logname.c_str());
        std::filesystem::current_path(oldcwd);
        std::filesystem::remove_all(top);
    }

    // The log written since the last call.
    std::string newlog()
    {
        std::ifstream in(logname);
        std::stringstream text;
        text << in.rdbuf();
        std::string all = text.str();
        std::string fresh = all.substr(std::min(logseen, all.size()));
        logseen = all.size();
        return fresh;
    }
};
