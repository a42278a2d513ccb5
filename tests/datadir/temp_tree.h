// A temporary folder tree with real files, folders and symbolic links, removed again at the end.
// Paths and link targets written with "@" stand for the tree's root.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

class TempTree {
public:
    TempTree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ravlo-datadir-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        // The root itself may lie below a symbolic link (/tmp on some systems).
        root_ = std::filesystem::canonical(pattern).string();
    }
    ~TempTree() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }

    // Replaces every "@" by the root.
    std::string at(const std::string& text) const {
        std::string out;
        for (char c : text) {
            if (c == '@') out += root_;
            else out += c;
        }
        return out;
    }

    // Entries relative to the root: "a/b/" a folder, "a/f" an empty file, "a/f=text" a file with
    // that content, "a/l -> target" a symbolic link. Missing parent folders are made.
    void add(const std::string& entry) {
        namespace fs = std::filesystem;
        if (auto arrow = entry.find(" -> "); arrow != std::string::npos) {
            const fs::path link = root_ + "/" + entry.substr(0, arrow);
            fs::create_directories(link.parent_path());
            fs::create_symlink(at(entry.substr(arrow + 4)), link);
        } else if (auto eq = entry.find('='); eq != std::string::npos) {
            write(entry.substr(0, eq), at(entry.substr(eq + 1)));
        } else if (!entry.empty() && entry.back() == '/') {
            fs::create_directories(root_ + "/" + entry);
        } else {
            write(entry, "");
        }
    }
    void add(std::initializer_list<std::string> entries) {
        for (const auto& e : entries) add(e);
    }
    void add(const std::vector<std::string>& entries) {
        for (const auto& e : entries) add(e);
    }

    void write(const std::string& relative, const std::string& content) {
        const std::filesystem::path file = root_ + "/" + relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << content;
    }

    bool exists(const std::string& relative) const {
        std::error_code ignored;
        return std::filesystem::symlink_status(root_ + "/" + relative, ignored).type() !=
               std::filesystem::file_type::not_found;
    }

private:
    std::string root_;
};
