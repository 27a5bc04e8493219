// The auctions each pass touched, in the history's file: written as the
// site's answer is read, so that a pass killed right after an answer keeps
// it, and searched by auction id or any part of a title.
#include "history.h"
#include "history_table.h"

#include <algorithm>
#include <utility>

namespace history {

namespace {

// The pass's counts and its action on the way.
void write_counts(sql::Database& db, long long id, const Counts& counts, std::optional<Sending> sending) {
    auto s = db.prepare(std::string(table::set_counts) + ", sending = ?6, sending_rows = ?7 WHERE id = ?1");
    table::bind_counts(s, id, counts)
        .bind(6, sending ? std::optional<long long>(static_cast<long long>(sending->action)) : std::nullopt)
        .bind(7, sending ? std::optional<long long>(sending->rows) : std::nullopt)
        .run();
}

const char* const touched_columns =
    "SELECT t.pass, t.at, t.account, IFNULL(p.login_id, ''), IFNULL(p.started, t.at), t.round, t.action, t.answer, "
    "a.auction, a.title FROM touched AS t JOIN auctions AS a ON a.id = t.auction LEFT JOIN passes AS p ON p.id = t.pass";

Touched touched_of(const sql::Statement& row) {
    Touched t;
    t.pass = row.integer(0);
    t.at = Seconds(std::chrono::seconds(row.integer(1)));
    t.account = static_cast<int>(row.integer(2));
    t.login_id = row.text(3);
    t.pass_started = Seconds(std::chrono::seconds(row.integer(4)));
    t.round = static_cast<int>(row.integer(5));
    t.action = static_cast<Action>(row.integer(6));
    t.answer = static_cast<Answer>(row.integer(7));
    t.auction = {row.text(8), row.text(9)};
    return t;
}

// Characters, not bytes: the trigram index needs three of them.
std::size_t characters(const std::string& text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The text as one FTS5 phrase: whatever it holds is looked for as it is.
std::string phrase(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

}  // namespace

void Store::sending(long long id, Action action, long long rows) {
    std::lock_guard lock(mutex_);
    if (id < first_id_ || !db_) return;
    write("履歴に送信中の処理を記録できませんでした", [&] {
        db_.prepare("UPDATE passes SET sending = ?2, sending_rows = ?3 WHERE id = ?1")
            .bind(1, id)
            .bind(2, static_cast<long long>(action))
            .bind(3, rows)
            .run();
    });
}

void Store::not_taken(long long id) {
    std::lock_guard lock(mutex_);
    if (id < first_id_ || !db_) return;
    write("履歴に送信中の処理を記録できませんでした", [&] {
        db_.prepare("UPDATE passes SET sending = NULL, sending_rows = NULL WHERE id = ?1").bind(1, id).run();
    });
}

void Store::taken(long long id, int round, Action action, const std::vector<Auction>& auctions, const Counts& counts,
                  Time now) {
    std::lock_guard lock(mutex_);
    if (id < first_id_ || !db_) return;
    write("履歴に再出品・削除した商品を記録できませんでした", [&] {
        sql::Transaction t(db_);
        auto account = db_.prepare("SELECT account FROM passes WHERE id = ?1");
        account.bind(1, id);
        const long long of = account.step() ? account.integer(0) : 0;
        // Most auctions were touched before (relisted again day after day):
        // looked up first, added only when new.
        auto find = db_.prepare("SELECT id FROM auctions WHERE auction = ?1 AND title = ?2");
        auto keep = db_.prepare("INSERT INTO auctions (auction, title, auction_key, title_key) VALUES (?1, ?2, ?3, ?4)");
        auto touch = db_.prepare(
            "INSERT INTO touched (pass, at, account, round, action, answer, auction) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        for (const auto& a : auctions) {
            find.bind(1, a.id).bind(2, a.title);
            long long auction = 0;
            if (find.step()) {
                auction = find.integer(0);
            } else {
                keep.bind(1, a.id).bind(2, a.title).bind(3, search_key(a.id)).bind(4, search_key(a.title)).run();
                keep.reset();
                auction = db_.last_insert_id();
            }
            find.reset();
            touch.bind(1, id)
                .bind(2, epoch_seconds(now))
                .bind(3, of)
                .bind(4, static_cast<long long>(round))
                .bind(5, static_cast<long long>(action))
                .bind(6, static_cast<long long>(Answer::Taken))
                .bind(7, auction)
                .run();
            touch.reset();
        }
        write_counts(db_, id, counts, std::nullopt);
        t.commit();
    });
}

void Store::settled(long long id, int round, const std::vector<Auction>& stayed, const Counts& counts) {
    std::lock_guard lock(mutex_);
    if (id < first_id_ || !db_) return;
    write("履歴に処理の途中経過を記録できませんでした", [&] {
        sql::Transaction t(db_);
        auto stay = db_.prepare("UPDATE touched SET answer = ?4 WHERE pass = ?1 AND round = ?2 AND answer = ?3 AND "
                                "auction = (SELECT id FROM auctions WHERE auction = ?5 AND title = ?6)");
        for (const auto& a : stayed) {
            stay.bind(1, id)
                .bind(2, static_cast<long long>(round))
                .bind(3, static_cast<long long>(Answer::Taken))
                .bind(4, static_cast<long long>(Answer::Stayed))
                .bind(5, a.id)
                .bind(6, a.title)
                .run();
            stay.reset();
        }
        db_.prepare("UPDATE touched SET answer = ?4 WHERE pass = ?1 AND round = ?2 AND answer = ?3")
            .bind(1, id)
            .bind(2, static_cast<long long>(round))
            .bind(3, static_cast<long long>(Answer::Taken))
            .bind(4, static_cast<long long>(Answer::Gone))
            .run();
        write_counts(db_, id, counts, std::nullopt);
        t.commit();
    });
}

std::vector<Touched> Store::search(const std::string& text, std::size_t limit, std::optional<int> account) {
    std::lock_guard lock(mutex_);
    std::vector<Touched> out;
    if (!ready(std::chrono::system_clock::now())) return out;
    write("履歴を検索できませんでした", [&] {
        // Three characters or more go through the trigram index; fewer
        // (a two-letter word of a title) are looked for in the auctions
        // themselves, which are few beside their touches.
        // Both sides folded alike: 「１３４５」 finds 1345, 「ﾆｯﾄ」 finds ニット.
        const std::string key = search_key(text);
        const bool indexed = characters(key) >= 3;
        const std::string matching =
            indexed ? "SELECT rowid FROM auctions_folded WHERE auctions_folded MATCH ?1"
                    : "SELECT id FROM auctions WHERE instr(auction_key, ?1) > 0 OR instr(title_key, ?1) > 0";
        const std::string bound = indexed ? phrase(key) : key;
        std::string which = " WHERE (?3 IS NULL OR t.account = ?3)";
        if (!text.empty()) {
            auto count = db_.prepare("SELECT count(*) FROM (" + matching + ")");
            count.bind(1, bound);
            const long long auctions = count.step() ? count.integer(0) : 0;
            if (auctions == 0) return;
            // A few auctions: their touches through the index, then sorted.
            // Many (a word in a third of the titles): the newest touches are
            // read in order until enough are found, which is soon.
            which += std::string(auctions <= 64 ? " AND t.auction" : " AND +t.auction") + " IN (" + matching + ")";
        }
        auto rows = db_.prepare(std::string(touched_columns) + which + " ORDER BY t.id DESC LIMIT ?2");
        if (!text.empty()) rows.bind(1, bound);
        rows.bind(2, static_cast<long long>(limit));
        rows.bind(3, account ? std::optional<long long>(*account) : std::nullopt);
        while (rows.step()) out.push_back(touched_of(rows));
    });
    return out;
}

std::vector<Touched> Store::touched_by(long long pass) {
    std::lock_guard lock(mutex_);
    std::vector<Touched> out;
    if (!ready(std::chrono::system_clock::now())) return out;
    write("履歴を読み出せませんでした", [&] {
        auto rows = db_.prepare(std::string(touched_columns) + " WHERE t.pass = ?1 ORDER BY t.id");
        rows.bind(1, pass);
        while (rows.step()) out.push_back(touched_of(rows));
    });
    return out;
}

std::vector<Entry> Store::take_stopped() {
    std::lock_guard lock(mutex_);
    return std::exchange(stopped_, {});
}

}  // namespace history
