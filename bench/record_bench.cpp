// What the record of touched auctions costs over a year of four busy
// accounts (about half a million touches): the file's size, a search by
// id and by parts of Japanese titles, and a pass's writes, side by side
// with the writes of a pass that keeps its counts alone (the history
// before the record).
#include "bench_util.h"
#include "history.h"
#include "platform/sqlite_db.h"
#include "temp_dir.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <random>

namespace {

using namespace std::chrono_literals;
using history::Action;
using history::Auction;

const char* const words[] = {"ヴィンテージ", "腕時計", "自動巻き", "手編み", "ニット帽", "陶器", "マグカップ", "本革",
                             "長財布", "ブラウン", "懐中時計", "真鍮", "限定品", "未使用", "美品", "レトロ",
                             "昭和", "着物", "帯", "茶碗", "万年筆", "カメラ", "レンズ", "ジャンク"};

// An account's auctions: ids and titles of 20 to 60 characters; a few
// new ones each day, as sold ones leave and new ones end unsold.
struct Pool {
    std::vector<Auction> auctions;
    std::mt19937 random;
    int next = 0;
    explicit Pool(int account) : random(static_cast<unsigned>(account)) {
        for (int i = 0; i < 1200; ++i) add(account);
    }
    void add(int account) {
        std::string title;
        const int n = 4 + static_cast<int>(random() % 6);
        for (int w = 0; w < n; ++w) title += std::string(words[random() % std::size(words)]) + (w + 1 < n ? " " : "");
        auctions.push_back({std::string(1, static_cast<char>('a' + account)) + std::to_string(1000000000 + next++), title});
    }
    void turn_over(int account) {
        for (int i = 0; i < 15; ++i) {
            auctions.erase(auctions.begin() + static_cast<long>(random() % auctions.size()));
            add(account);
        }
    }
};

double ms_since(std::chrono::steady_clock::time_point t0) { return bench::seconds_since(t0) * 1000; }

}  // namespace

int main(int argc, char** argv) {
    // `--new-every-day`: every row of every pass an auction not seen before,
    // the file's worst case; then the number of days, 365 by default.
    const bool all_new = argc > 1 && std::string(argv[1]) == "--new-every-day";
    const int days = argc > (all_new ? 2 : 1) ? std::atoi(argv[all_new ? 2 : 1]) : 365;
    const int rows_a_pass = 340;  // 4 accounts, every day: about 500,000 touches a year
    testenv::TempDir dir("record-bench");
    const auto file = dir.path / "history.sqlite3";
    history::Store store;
    store.set_file(file);
    const auto start = std::chrono::system_clock::now() - std::chrono::days(days);
    store.open(start);

    std::vector<Pool> pools;
    for (int a = 1; a <= 4; ++a) pools.emplace_back(a);
    const auto fill0 = std::chrono::steady_clock::now();
    long long touches = 0;
    for (int d = 0; d < days; ++d)
        for (int a = 1; a <= 4; ++a) {
            auto& pool = pools[static_cast<std::size_t>(a - 1)];
            pool.turn_over(a);
            if (all_new)
                for (int i = 0; i < rows_a_pass; ++i) {
                    pool.add(a);
                    std::swap(pool.auctions[static_cast<std::size_t>(i)], pool.auctions.back());
                    pool.auctions.pop_back();
                }
            const auto at = start + std::chrono::days(d) + 22h + a * 5min;
            const long long pass = store.begin(history::Mode::Daily, a, "seller" + std::to_string(a), at);
            std::vector<Auction> carried(pool.auctions.begin(), pool.auctions.begin() + rows_a_pass);
            store.taken(pass, 1, a == 1 ? Action::RelistedWithPrice : Action::RelistedWithoutPrice, carried,
                        {.relisted = rows_a_pass, .deleted = 0, .first = rows_a_pass, .remaining = rows_a_pass}, at);
            store.settled(pass, 1, {}, {.relisted = rows_a_pass, .deleted = 0, .first = rows_a_pass, .remaining = 0});
            store.end(pass, history::Result::Completed, "",
                      {.relisted = rows_a_pass, .deleted = 0, .first = rows_a_pass, .remaining = 0}, at + 2min);
            touches += rows_a_pass;
        }
    std::printf("filled %d days, 4 accounts: %lld touches in %.1f s\n", days, touches, bench::seconds_since(fill0));

    // Searches, as the window asks them: at most 1,000 rows, newest first.
    const std::string an_id = pools[2].auctions[100].id;
    struct Query {
        const char* what;
        std::string text;
        bool full_width_id = false;  // the id's digits as typed with the input method on
    } queries[] = {{"a whole auction id", an_id},
                   {"part of an id (6 digits)", an_id.substr(4, 6)},
                   {"「腕時計」 (in many titles)", "腕時計"},
                   {"「懐中時計 真鍮」", "懐中時計 真鍮"},
                   {"「時計」 (2 characters)", "時計"},
                   {"「帯」 (1 character)", "帯"},
                   {"no match 「ハンドバッグ」", "ハンドバッグ"},
                   {"half-width kana 「ﾆｯﾄ帽」", "ﾆｯﾄ帽"},
                   {"full-width digits of an id", "", true},
                   {"empty: the newest", ""}};
    std::printf("\n%-32s %10s %8s\n", "search over the year", "median ms", "rows");
    for (auto& q : queries) {
        if (q.full_width_id)
            for (char c : an_id.substr(4, 6)) {
                if (c < '0' || c > '9') continue;
                const char32_t wide = U'０' + static_cast<char32_t>(c - '0');  // U+FF10..FF19, 3 bytes in UTF-8
                q.text += static_cast<char>(0xE0 | (wide >> 12));
                q.text += static_cast<char>(0x80 | ((wide >> 6) & 0x3F));
                q.text += static_cast<char>(0x80 | (wide & 0x3F));
            }
        std::vector<double> times;
        std::size_t rows = 0;
        for (int i = 0; i < 15; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            rows = store.search(q.text, 1000).size();
            times.push_back(ms_since(t0));
        }
        std::printf("%-32s %10.2f %8zu\n", q.what, bench::median(times), rows);
    }

    // A pass's writes: the landed history's (begin, a count each look, end)
    // against the same with the record (the action on its way, its 300
    // auctions as the answer is read, the next look's settling), in turn.
    std::vector<double> counts_only, with_record;
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < 21; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        long long pass = store.begin(history::Mode::Now, 2, "seller2", now);
        store.update(pass, {.relisted = 0, .deleted = 0, .first = 300, .remaining = 300});
        store.update(pass, {.relisted = 300, .deleted = 0, .first = 300, .remaining = 0});
        store.end(pass, history::Result::Completed, "", {.relisted = 300, .deleted = 0, .first = 300, .remaining = 0}, now);
        counts_only.push_back(ms_since(t0));

        t0 = std::chrono::steady_clock::now();
        pass = store.begin(history::Mode::Now, 2, "seller2", now);
        store.update(pass, {.relisted = 0, .deleted = 0, .first = 300, .remaining = 300});
        store.sending(pass, Action::RelistedWithoutPrice, 300);
        std::vector<Auction> carried(pools[1].auctions.begin(), pools[1].auctions.begin() + 300);
        store.taken(pass, 1, Action::RelistedWithoutPrice, carried,
                    {.relisted = 300, .deleted = 0, .first = 300, .remaining = 300}, now);
        store.settled(pass, 1, {}, {.relisted = 300, .deleted = 0, .first = 300, .remaining = 0});
        store.end(pass, history::Result::Completed, "", {.relisted = 300, .deleted = 0, .first = 300, .remaining = 0}, now);
        with_record.push_back(ms_since(t0));
    }
    std::printf("\na pass of 300 rows, its history writes (median of 21, taken in turn):\n");
    std::printf("  counts only (the history before): %7.2f ms\n", bench::median(counts_only));
    std::printf("  with each auction recorded:       %7.2f ms  (+%.2f ms)\n", bench::median(with_record),
                bench::median(with_record) - bench::median(counts_only));

    store.close("", now);
    std::printf("\nthe file after a year, its log folded in: %.1f MB\n",
                static_cast<double>(std::filesystem::file_size(file)) / 1e6);
    sql::Database db = sql::Database::open(file);
    for (const char* table : {"passes", "touched", "auctions"}) {
        auto n = db.prepare(std::string("SELECT count(*) FROM ") + table);
        n.step();
        std::printf("  %-9s %8lld rows\n", table, n.integer(0));
    }
    return 0;
}
