// The pages a pass kept where it went wrong, as files: one folder a pass,
// named by its id and start, and for each step NN.png, NN.html and NN.json
// (the words). The words' file is written last, so a page is whole once it
// is listed.
#include "pass_pictures.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <map>
#include <optional>

namespace pictures {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Written by folder_of and looked for by pass_of: the two must agree, or folders already kept are
// neither listed nor pruned.
constexpr const char* prefix = "pass-";

// Appended, not joined with +: GCC 12 takes the join for an overlapping copy.
std::string two_digits(int n) {
    // Pads, never cuts: 7 gives "07", 12 gives "12" and 100 gives "100".
    std::string out = n < 10 ? "0" : "";
    out += std::to_string(n);
    return out;
}

// The whole text must be one number: from_chars stops at the first character that does not fit, so
// "12a" is refused by the check on `end`. A number too large for long long is refused too.
std::optional<long long> number(std::string_view text) {
    long long n = 0;
    const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (failed != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return n;
}

// "pass-<id>-<started, seconds since the epoch>"
std::optional<Pass> pass_of(const fs::path& folder) {
    // "pass-7-1700000000" leaves "7-1700000000" after the prefix, and the first dash splits it
    // into id 7 and start 1700000000. A folder named otherwise gives nothing, so prune leaves it
    // alone. `name` must stay alive as long as `rest`, which only views it.
    const std::string name = folder.filename().string();
    if (!name.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = std::string_view(name).substr(std::char_traits<char>::length(prefix));
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto id = number(rest.substr(0, dash));
    const auto started = number(rest.substr(dash + 1));
    if (!id || !started) return std::nullopt;
    return Pass{*id, history::Seconds(std::chrono::seconds(*started))};
}

bool write_file(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closed before the stream is tested: bytes still buffered are written out here, and a disk
    // that fills up at that moment shows only afterwards.
    out.close();
    return static_cast<bool>(out);
}

// The steps kept in a folder: their numbers, in order.
std::vector<int> steps_in(const fs::path& folder) {
    std::vector<int> steps;
    std::error_code failed;
    // The error_code forms do not throw: a folder that is missing or cannot be read ends the loop,
    // and a pass without pages gives an empty list.
    for (fs::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) {
        if (it->path().extension() != ".json") continue;
        // The bounds keep the cast to int in range and pass over names that are not step numbers.
        if (const auto n = number(it->path().stem().string()); n && *n > 0 && *n < 1000) steps.push_back(static_cast<int>(*n));
    }
    // A directory lists its entries in no set order, and keep takes the last element as the
    // highest step.
    std::sort(steps.begin(), steps.end());
    return steps;
}

std::uintmax_t size_of(const fs::path& folder) {
    std::uintmax_t total = 0;
    std::error_code failed;
    for (fs::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) {
        std::error_code no_size;
        // A file whose size cannot be read counts as nothing rather than ending the sum.
        const auto size = it->file_size(no_size);
        if (!no_size) total += size;
    }
    return total;
}

// Every pass's folder under the root, oldest pass first.
std::map<Pass, fs::path> folders(const fs::path& root) {
    std::map<Pass, fs::path> out;
    std::error_code failed;
    for (fs::directory_iterator it(root, failed), end; !failed && it != end; it.increment(failed)) {
        std::error_code not_folder;
        if (!it->is_directory(not_folder)) continue;
        if (const auto pass = pass_of(it->path())) out.emplace(*pass, it->path());
    }
    return out;
}

// The start decides and the id only breaks a tie. Pass's own comparison looks at the id first,
// which would put pass 1 of a history begun anew before an older pass 40.
bool older(const Pass& a, const Pass& b) { return a.started != b.started ? a.started < b.started : a.id < b.id; }

}  // namespace

fs::path root_beside(const fs::path& history_file) {
    // An empty root goes on to mean "nothing is kept": the functions below that take it from their
    // caller to keep, list or prune return at once on it.
    if (history_file.empty()) return {};
    return history_file.parent_path() / "pictures";
}

fs::path folder_of(const fs::path& root, Pass pass) {
    return root / (prefix + std::to_string(pass.id) + "-" + std::to_string(pass.started.time_since_epoch().count()));
}

fs::path keep(const fs::path& root, Pass pass, const Words& words, const std::string& png, const std::string& html) {
    if (root.empty()) return {};
    const fs::path folder = folder_of(root, pass);
    std::error_code failed;
    fs::create_directories(folder, failed);
    if (failed) return {};
    const auto steps = steps_in(folder);
    // One past the highest step, not the count: with 01 and 03 there the next is 04, so no listed
    // page is overwritten.
    const std::string name = two_digits(steps.empty() ? 1 : steps.back() + 1);
    const fs::path picture = folder / (name + ".png"), page = folder / (name + ".html");
    // A picture or HTML that cannot be written does not stop the page: its name stays empty in the
    // words, which are kept all the same.
    const bool pictured = !png.empty() && write_file(picture, png);
    const bool paged = !html.empty() && write_file(page, html);
    json j = {{"at", words.at.time_since_epoch().count()},
              {"account", words.account},
              {"step", words.step},
              {"problem", words.problem},
              {"looked_for", words.looked_for},
              {"address", words.address},
              {"no_picture", words.no_picture},
              {"picture", pictured ? picture.filename().string() : ""},
              {"html", paged ? page.filename().string() : ""}};
    const fs::path said = folder / (name + ".json");
    // Text that is not UTF-8 (a page's odd address) is replaced, not thrown.
    if (!write_file(said, j.dump(1, ' ', false, json::error_handler_t::replace))) return {};
    // The words' file stands in for a missing picture, because the caller takes an empty path as a
    // failure to save.
    return pictured ? picture : said;
}

std::vector<Kept> of_pass(const fs::path& root, Pass pass) {
    std::vector<Kept> out;
    if (root.empty()) return out;
    const fs::path folder = folder_of(root, pass);
    for (const int step : steps_in(folder)) {
        std::ifstream in(folder / (two_digits(step) + ".json"), std::ios::binary);
        // With exceptions off, a missing or broken file gives a discarded value, and only that
        // step is skipped.
        const json j = json::parse(in, nullptr, false);
        if (j.is_discarded() || !j.is_object()) continue;
        Kept k;
        // A key that is missing or holds another type reads as empty, since get would throw on the
        // wrong type.
        const auto text = [&](const char* key) { return j.contains(key) && j[key].is_string() ? j[key].get<std::string>() : ""; };
        if (j.contains("at") && j["at"].is_number_integer())
            k.words.at = history::Seconds(std::chrono::seconds(j["at"].get<long long>()));
        if (j.contains("account") && j["account"].is_number_integer()) k.words.account = j["account"].get<int>();
        k.words.step = text("step");
        k.words.problem = text("problem");
        k.words.looked_for = text("looked_for");
        k.words.address = text("address");
        k.words.no_picture = text("no_picture");
        // Only a plain name in the folder: the words' file never points elsewhere.
        const auto beside = [&](const std::string& name) {
            const fs::path p = fs::path(name);
            // "07.png" equals its own filename part, "../07.png" does not. "." and ".." do equal
            // theirs, so they are refused by name.
            return !name.empty() && p == p.filename() && name != "." && name != ".." ? folder / p : fs::path();
        };
        k.picture = beside(text("picture"));
        k.html = beside(text("html"));
        out.push_back(std::move(k));
    }
    return out;
}

std::vector<std::pair<Pass, int>> passes_with_pages(const fs::path& root) {
    std::vector<std::pair<Pass, int>> out;
    if (root.empty()) return out;
    for (const auto& [pass, folder] : folders(root))
        if (const auto steps = steps_in(folder); !steps.empty()) out.emplace_back(pass, static_cast<int>(steps.size()));
    return out;
}

void prune(const fs::path& root, history::Time now, std::uintmax_t at_most) {
    if (root.empty()) return;
    const auto before = std::chrono::floor<std::chrono::seconds>(now - history::kept_for);
    std::vector<std::pair<Pass, fs::path>> kept;
    for (const auto& [pass, folder] : folders(root)) {
        std::error_code failed;
        // A folder too old goes whatever the total is. If it cannot be removed, it is not counted
        // in the sizes below either.
        if (pass.started < before) fs::remove_all(folder, failed);
        else kept.emplace_back(pass, folder);
    }
    std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return older(a.first, b.first); });
    std::vector<std::uintmax_t> sizes;
    std::uintmax_t total = 0;
    // `sizes` runs parallel to `kept`, so index i means the same folder in both.
    for (const auto& [pass, folder] : kept) total += sizes.emplace_back(size_of(folder));
    // With a limit of 200 and sizes 90, 80 and 70 from the oldest, the total of 240 drops to 150
    // after the first and the loop stops. A newest pass that alone exceeds the limit goes as well.
    for (std::size_t i = 0; i < kept.size() && total > at_most; ++i) {
        std::error_code failed;
        fs::remove_all(kept[i].second, failed);
        // What could not be removed still takes up room, so the total stays and the next oldest
        // goes instead.
        if (!failed) total -= sizes[i];
    }
}

std::string without_secret(std::string text, const std::string& secret) {
    if (secret.empty()) return text;
    // As the page's HTML writes it, too: in an attribute (& and ") and in
    // text (&, < and >).
    std::string in_attribute, in_text;
    for (const char c : secret) {
        // The secret a&"b becomes a&amp;&quot;b in an attribute and a&amp;"b in text, so each form
        // needs its own search.
        in_attribute += c == '&' ? "&amp;" : c == '"' ? "&quot;" : std::string(1, c);
        in_text += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    }
    // Taking "abc" out of "ababcc" at 2 leaves "abc", which begins before the cut. The search
    // therefore steps back by the form's length less one, or to the start.
    for (const std::string& form : {secret, in_attribute, in_text}) {
        // Taking one out may join two halves into another: look again from
        // where such a one would start.
        for (std::size_t at = text.find(form); at != std::string::npos;
             at = text.find(form, at >= form.size() ? at - form.size() + 1 : 0))
            text.erase(at, form.size());
    }
    return text;
}

}  // namespace pictures
