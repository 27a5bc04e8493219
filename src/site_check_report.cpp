/*
 * Keeps a site check's entries in memory and turns them into one HTML page, with screenshots saved
 * as numbered PNG files in the same folder. The constructor must be able to make that folder;
 * otherwise taking pictures and writing both do nothing, without an error.
 */
#include "site_check_report.h"

#include <fstream>
#include <sstream>

namespace {

// Works byte by byte, which leaves UTF-8 Japanese intact: only ASCII characters are replaced, so
// "a<b" becomes "a&lt;b".
std::string html(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace

CheckReport::CheckReport(std::filesystem::path folder) : folder_(std::move(folder)) {
    std::error_code failed;
    // The error_code overload reports failure without throwing; a folder that already exists
    // counts as success.
    std::filesystem::create_directories(folder_, failed);
    usable_ = !failed;
}

std::string CheckReport::picture(wd::Session& s) {
    if (!usable_) return {};
    try {
        const std::string png = wd::screenshot_png(s);
        // The number rises only once a screenshot has arrived, so the first file is step-1.png; a
        // failed save still uses up its number.
        const std::string name = "step-" + std::to_string(++pictures_) + ".png";
        std::ofstream out(folder_ / name, std::ios::binary);
        out.write(png.data(), static_cast<std::streamsize>(png.size()));
        return out ? name : std::string();
    } catch (const wd::Error&) {
        return {};
    }
}

void CheckReport::write(const std::string& started) const {
    if (!usable_) return;
    std::ostringstream page;
    page << "<!DOCTYPE html><html lang=\"ja\"><head><meta charset=\"utf-8\"><title>サイトの確認 "
         << html(started) << "</title><style>body{font-family:sans-serif;margin:16px} "
         << ".ok{color:#185} .ng{color:#b00;font-weight:bold} li{margin:8px 0} "
         << "img{max-width:640px;border:1px solid #ccc;display:block;margin-top:4px}</style></head><body>"
         << "<h1>サイトの確認（" << html(started) << "）</h1>"
         << "<p>ログインのほかは、サイトに何も送っていません。再出品と削除は、ブラウザーの中で止めました。</p><ul>";
    for (const auto& e : entries_) {
        page << "<li class=\"" << (e.ok ? "ok" : "ng") << "\">" << html(e.line);
        if (!e.picture.empty()) page << "<a href=\"" << e.picture << "\"><img src=\"" << e.picture << "\" alt=\"\"></a>";
        page << "</li>";
    }
    page << "</ul></body></html>\n";
    // Opening truncates the earlier report, so each write puts out all entries so far.
    std::ofstream out(file(), std::ios::binary);
    out << page.str();
}
