/*
 * Wraps SQLite's C interface in owners that close or finalize what they hold, and turns failed
 * result codes into thrown Errors. A Database opens the connection and prepares Statements, which
 * keep a plain pointer to it; values are bound, step() moves through the rows, and columns are
 * read from the current one. Statements have to be destroyed before their Database, since
 * sqlite3_close refuses a connection that still has unfinalized ones.
 */
#include "platform/sqlite_db.h"

#include <sqlite3.h>

#include <utility>

namespace sql {

namespace {

[[noreturn]] void fail(sqlite3* db, int rc) {
    const char* message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT, 517, becomes 5, SQLITE_BUSY.
    // damaged() relies on this when it compares codes.
    throw Error(rc & 0xff, std::string("SQLite: ") + (message ? message : sqlite3_errstr(rc)));
}

}  // namespace

bool Error::damaged() const { return code == SQLITE_CORRUPT || code == SQLITE_NOTADB; }

Database Database::open(const std::filesystem::path& file, int busy_wait_ms) {
    sqlite3* db = nullptr;
    // The name in UTF-8 on every system, as SQLite takes it.
    const auto u8 = file.u8string();
    const std::string name(u8.begin(), u8.end());
    const int rc = sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                   nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails; its message is copied
        // before the close frees it.
        Error e(rc & 0xff, std::string("SQLite: ") + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
        sqlite3_close(db);
        throw e;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, busy_wait_ms);
    return Database(db);
}

Database::~Database() { sqlite3_close(db_); }

void Database::fold_log_on_close(bool fold) {
    int now = 0;
    // The option switches the folding off, hence 0 to fold.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, fold ? 0 : 1, &now);
}

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        sqlite3_close(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

void Database::exec(std::string_view statements) {
    const std::string text(statements);
    char* message = nullptr;
    // Stops at the first statement that fails; outside a transaction, those before it keep their
    // effect.
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const std::string why = message ? message : sqlite3_errstr(rc);
        sqlite3_free(message);
        throw Error(rc & 0xff, "SQLite: " + why);
    }
}

Statement Database::prepare(std::string_view statement) {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed, so the view needs no terminating zero. Only the first statement in the
    // text is compiled.
    const int rc = sqlite3_prepare_v2(db_, statement.data(), static_cast<int>(statement.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) fail(db_, rc);
    return Statement(db_, stmt);
}

long long Database::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }

int Database::changes() const { return sqlite3_changes(db_); }

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

void Statement::check(int rc) const {
    if (rc != SQLITE_OK) fail(db_, rc);
}

Statement& Statement::bind(int index, long long value) {
    check(sqlite3_bind_int64(stmt_, index, value));
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's text may go away before
    // step().
    check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
}

Statement& Statement::bind(int index, std::optional<long long> value) {
    if (value) return bind(index, *value);
    check(sqlite3_bind_null(stmt_, index));
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, rc);
}

void Statement::run() {
    while (step()) {
    }
}

// The result would only repeat the error of the last step(), which has thrown it already.
void Statement::reset() { sqlite3_reset(stmt_); }

long long Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::optional<long long> Statement::maybe_integer(int column) const {
    // Asked first because sqlite3_column_int64 turns NULL into 0.
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return sqlite3_column_int64(stmt_, column);
}

std::string Statement::text(int column) const {
    const auto* p = sqlite3_column_text(stmt_, column);
    // The length is read after the text, since sqlite3_column_text may convert the value; NULL
    // becomes an empty string.
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
}

// Takes the write lock at once, so waiting for another writer happens here and not halfway through
// the work.
Transaction::Transaction(Database& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
    if (!open_) return;
    try {
        db_.exec("ROLLBACK");
    } catch (const Error&) {
        // SQLite has rolled back on its own already
    }
}

void Transaction::commit() {
    db_.exec("COMMIT");
    // Reached only when COMMIT succeeded; if it threw, the destructor still rolls back.
    open_ = false;
}

}  // namespace sql
