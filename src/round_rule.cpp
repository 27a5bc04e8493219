// The rule of a round, apart from the browser that reads the list and
// sends the actions: relist while the list changes, retry account 1's
// relist without its price, delete only rows the relist right before
// carried, and end a pass that cannot get anywhere.
#include "round_rule.h"

#include <algorithm>
#include <vector>

namespace {

// Full-width digits and separators as ASCII; every other character as it is.
std::string ascii_digits(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // U+FF10..U+FF19 are EF BC 90..99; U+FF0C (，) is EF BC 8C.
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBC) {
            const auto d = static_cast<unsigned char>(text[i + 2]);
            if (d >= 0x90 && d <= 0x99) {
                out += static_cast<char>('0' + (d - 0x90));
                i += 2;
                continue;
            }
            if (d == 0x8C) {
                out += ',';
                i += 2;
                continue;
            }
            // U+FF1A (：), as a clock is written in full width.
            if (d == 0x9A) {
                out += ':';
                i += 2;
                continue;
            }
        }
        // U+3000, the full-width space, is E3 80 80.
        if (c == 0xE3 && text.compare(i, 3, "\xE3\x80\x80") == 0) {
            out += ' ';
            i += 2;
            continue;
        }
        out += static_cast<char>(c);
    }
    return out;
}

// Each number of a text (thousands separators allowed), with what stands
// right before and after it, blanks skipped.
struct Number {
    long long value;
    bool after_total;  // 全 before it
    bool before_ken;   // 件 after it
    bool in_clock;     // a part of a time of day: a colon right before or after it
};

std::vector<Number> numbers_in(const std::string& text) {
    const std::string t = ascii_digits(text);
    const std::string total = "全", ken = "件";
    std::vector<Number> out;
    bool total_seen = false;
    for (size_t i = 0; i < t.size();) {
        if (t.compare(i, total.size(), total) == 0) {
            total_seen = true;
            i += total.size();
            continue;
        }
        if (t[i] < '0' || t[i] > '9') {
            // Only blanks may stand between 全 and its number.
            if (t[i] != ' ') total_seen = false;
            ++i;
            continue;
        }
        const bool colon_before = i > 0 && t[i - 1] == ':';
        long long n = 0;
        while (i < t.size() && ((t[i] >= '0' && t[i] <= '9') ||
                                (t[i] == ',' && i + 1 < t.size() && t[i + 1] >= '0' && t[i + 1] <= '9'))) {
            if (t[i] != ',' && n < 100000000000LL) n = n * 10 + (t[i] - '0');
            ++i;
        }
        size_t j = i;
        while (j < t.size() && t[j] == ' ') ++j;
        const bool colon_after = i < t.size() && t[i] == ':';
        out.push_back({n, total_seen, t.compare(j, ken.size(), ken) == 0, colon_before || colon_after});
        total_seen = false;
    }
    return out;
}

// Every row of `rows` is one of `named`.
bool within(const std::set<std::string>& rows, const std::set<std::string>& named) {
    return std::includes(named.begin(), named.end(), rows.begin(), rows.end());
}

// Rounds in a row that leave the list no shorter than it has been in this
// pass. The branches need at most nine before a delete that is sent on the
// second try (relist with the price, without it, the delete, each on a
// second try, and the relists again after the delete that was not sent); a
// site that keeps changing the count without taking anything would
// otherwise be relisted to for ever.
constexpr int max_rounds_without_progress = 10;

bool progress_in(const Budget& budget, const Reading& reading) {
    return reading.count ? (!budget.shortest || *reading.count < *budget.shortest)
                         : !budget.texts_seen.contains(reading.count_text);
}

// The count moved since the round before. Totals are compared where both
// texts name one ("22:01現在 全1,500件" moves with the clock, the total
// does not); the texts only where no number can be read.
bool count_changed(const Memory& memory, const Reading& reading) {
    if (!memory.count_text) return true;
    if (memory.count && reading.count) return *memory.count != *reading.count;
    return *memory.count_text != reading.count_text;
}

}  // namespace

std::optional<long long> count_in(const std::string& text) {
    const auto numbers = numbers_in(text);
    for (const auto& n : numbers)
        if (n.after_total) return n.value;
    // 「1,500件中 1～300件を表示」: the page's range is the smaller of the
    // counts of rows; a time of day (「300件 (22:01:07更新)」) counts no rows.
    std::optional<long long> rows, last;
    for (const auto& n : numbers) {
        if (n.in_clock) continue;
        if (n.before_ken) rows = std::max(rows.value_or(n.value), n.value);
        last = n.value;
    }
    return rows ? rows : last;
}

std::optional<long long> rows_named_in_dialog(const std::string& text) {
    std::optional<long long> any, rows;
    for (const auto& n : numbers_in(text)) {
        any = std::max(any.value_or(n.value), n.value);
        if (n.before_ken) rows = std::max(rows.value_or(n.value), n.value);
    }
    return rows ? rows : any;
}

char branch_letter(Branch branch) {
    switch (branch) {
    case Branch::Relist: return 'A';
    case Branch::RelistWithoutPrice: return 'B';
    case Branch::Delete: return 'C';
    }
    return '?';
}

Decision decide(const Memory& memory, const Budget& budget, const Reading& reading, int max_rounds) {
    Decision d;
    const std::string remaining = "残り件数 " + reading.count_text;
    if (budget.rounds + 1 > max_rounds) {
        d.stop = Stop{"再出品と削除", "再出品と削除を" + std::to_string(max_rounds) + "回繰り返しても一覧が空になりません",
                      remaining, false};
        return d;
    }
    const bool progress = progress_in(budget, reading);
    if (!progress && budget.rounds_without_progress + 1 >= max_rounds_without_progress) {
        if (!reading.count)
            d.stop = Stop{"残り件数の読み取り", "残り件数を数字として読み取れませんでした",
                          "残り件数の表示「" + reading.count_text + "」に数字がないため、削除はせずに再出品だけを繰り返しました",
                          false};
        else d.stop = Stop{"再出品と削除", "再出品や削除を繰り返しても件数が減りません", remaining, false};
        return d;
    }
    const bool changed = count_changed(memory, reading);
    if (!changed && memory.sent == Memory::Sent::Delete && memory.deletes_in_vain + 1 == 2) {
        d.stop = Stop{"削除", "削除しても件数が減りません", remaining, false};
        return d;
    }

    // A delete comes only right after a round that sent a relist, when the
    // count has not moved since and is a number; account 1 first retries
    // without its price. A relist that could not be sent is tried again.
    if (!changed) {
        if (memory.sent == Memory::Sent::Relist)
            d.branch = memory.flag_sokketsu_prev == Sokketsu::WithPrice ? Branch::RelistWithoutPrice
                       : reading.count                                      ? Branch::Delete
                                                                            : Branch::Relist;
        else if (memory.retry) d.branch = *memory.retry;
    }
    // A count that stayed says nothing of which rows are listed (rows taken
    // while as many auctions ended, a list now shown at 300 rows where 50
    // were relisted): every row must be one the relist carried.
    if (d.branch == Branch::Delete) {
        if (reading.ambiguous) {
            d.branch = Branch::Relist;
            d.why = "一覧に見分けのつかない行があるため、削除せずに再出品します。";
        } else if (reading.listed.empty() || !within(reading.listed, memory.named)) {
            d.branch = Branch::Relist;
            d.why = "一覧の行が直前の再出品で送った行と同じではないため、削除せずに再出品します。";
        }
    }
    if (!reading.ticked) return d;

    // What the header click ticked is what the bulk action takes.
    if (reading.ticked->empty()) {
        d.send = false;
        d.withheld = "一覧の見出しをクリックしても、選択された行がありません。";
    } else if (d.branch == Branch::Delete &&
               (reading.ambiguous || !within(*reading.ticked, memory.named) || !reading.stray_ticks.empty())) {
        // A box ticked outside the rows would be posted with the delete.
        d.send = false;
        d.withheld = "選択された行に直前の再出品で送っていない行があるため、削除しませんでした。";
    }
    return d;
}

std::optional<Stop> remember(Memory& memory, Budget& budget, const Reading& reading, const Decision& decision,
                             int account, Outcome outcome, const std::set<std::string>& carried) {
    const bool progress = progress_in(budget, reading);
    const bool changed = count_changed(memory, reading);
    ++budget.rounds;
    budget.rounds_without_progress = progress ? 0 : budget.rounds_without_progress + 1;
    if (reading.count && progress) budget.shortest = reading.count;
    if (!reading.count) budget.texts_seen.insert(reading.count_text);
    if (changed) memory.deletes_in_vain = 0;
    else if (memory.sent == Memory::Sent::Delete) ++memory.deletes_in_vain;

    memory.count_text = reading.count_text;
    memory.count = reading.count;
    memory.named.clear();
    const bool is_delete = decision.branch == Branch::Delete;
    // A request that carried no ticked row proves nothing was sent.
    if (decision.send && outcome == Outcome::Posted && !carried.empty()) {
        memory.unsent = 0;
        memory.retry.reset();
        memory.sent = is_delete ? Memory::Sent::Delete : Memory::Sent::Relist;
        if (!is_delete) memory.named = carried;
        if (decision.branch == Branch::RelistWithoutPrice) memory.flag_sokketsu_prev = Sokketsu::WithoutPrice;
        else if (carries_price(decision.branch, account)) memory.flag_sokketsu_prev = Sokketsu::WithPrice;
        return std::nullopt;
    }
    memory.sent = Memory::Sent::Nothing;
    memory.retry = is_delete ? std::nullopt : std::optional<Branch>(decision.branch);
    const std::string step = is_delete ? "削除の送信" : "一括再出品の送信";
    // The form said why it takes nothing: asking again asks the same.
    if (outcome == Outcome::Declined)
        return Stop{step, step + "に失敗しました", "サイトのページがメッセージを表示して、送信を受け付けませんでした",
                    false};
    // A page that only reloaded is the site's doing too: a fresh login
    // would not mend it.
    if (++memory.unsent < 2) return std::nullopt;
    return Stop{step, step + "に失敗しました", "2回続けて送信できませんでした", outcome == Outcome::Failed};
}
