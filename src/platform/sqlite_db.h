// A database file through SQLite: a connection, its prepared statements and
// transactions, each an owner that lets go of what it holds. Knows nothing
// of what is stored.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace sql {

// What SQLite refused, with its primary result code (SQLITE_BUSY, ...).
struct Error : std::runtime_error {
    int code;
    Error(int result_code, const std::string& message) : std::runtime_error(message), code(result_code) {}
    // The file is not a database, or its contents do not hold together.
    bool damaged() const;
};

class Statement;

class Database {
public:
    Database() = default;
    // Opens the file, creating it when it does not exist; waits up to
    // `busy_wait` ms for a lock another connection holds.
    static Database open(const std::filesystem::path& file, int busy_wait_ms = 5000);
    ~Database();
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    explicit operator bool() const { return db_ != nullptr; }
    // Runs statements that return nothing the caller needs.
    void exec(std::string_view statements);
    Statement prepare(std::string_view statement);
    // Whether closing the last connection folds the write-ahead log into
    // the file (SQLite's default) or leaves both as they are.
    void fold_log_on_close(bool fold);
    long long last_insert_id() const;
    int changes() const;

private:
    explicit Database(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
    friend class Statement;
};

class Statement {
public:
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& operator=(Statement&&) = delete;

    // Parameters count from 1, as in SQLite.
    Statement& bind(int index, long long value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, std::optional<long long> value);
    // The next row: true while there is one.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    // Ready to run again, with new parameters bound over the old.
    void reset();
    long long integer(int column) const;
    std::optional<long long> maybe_integer(int column) const;
    std::string text(int column) const;

private:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    void check(int rc) const;
    sqlite3* db_;
    sqlite3_stmt* stmt_;
    friend class Database;
};

// BEGIN IMMEDIATE, and ROLLBACK unless committed.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

private:
    Database& db_;
    bool open_ = true;
};

}  // namespace sql
