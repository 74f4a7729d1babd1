// Tests that change the process's environment put it back whatever happens: a failed assertion
// ends a test early, and every later test must find the environment it started with.
#pragma once

#include "base_directories.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Saves the variables when made and, when gone, sets each back to its value or unsets it.
class SavedEnvironment {
public:
    explicit SavedEnvironment(const std::vector<std::string>& names) {
        for (const auto& name : names) {
            const char* value = std::getenv(name.c_str());
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~SavedEnvironment() {
        for (const auto& [name, value] : saved_) set_variable(name, value);
    }
    SavedEnvironment(const SavedEnvironment&) = delete;
    SavedEnvironment& operator=(const SavedEnvironment&) = delete;

    // Sets the variable, or unsets it for nothing.
    static void set_variable(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// HOME and the XDG base-directory variables.
inline std::vector<std::string> home_variables() {
    std::vector<std::string> names{"HOME"};
    for (const char* name : tavori::kBaseDirectoryVariables) names.emplace_back(name);
    return names;
}

// A test free to change HOME and the XDG base-directory variables.
class HomeEnvironment : public ::testing::Test {
protected:
    static void set_variable(const std::string& name, const std::optional<std::string>& value) {
        SavedEnvironment::set_variable(name, value);
    }

private:
    SavedEnvironment saved_{home_variables()};
};
