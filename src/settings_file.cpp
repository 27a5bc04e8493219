// The settings file default.ini beside the program: read once at start,
// checked, and its problems told in the user's words. Apart because it
// changes with the file's rules and messages, not with the window or the runs.
#include "settings_file.h"

#include "common_data.h"
#include "common_func.h"
#include "platform/files.h"
#include "platform/webdriver_endpoint.h"
#include "platform/system.h"

#include <filesystem>
#include <set>
#include <vector>

namespace {

// A settings file holds eight short lines; anything near this is not one.
constexpr std::size_t max_settings_bytes = 1024 * 1024;
const std::string webdriver_section = "WEBDRIVER";

// A settings file problem in the user's words, naming the file and line.
std::string settings_message(const std::string& path, const std::string& problem) {
    return "設定ファイルを読み込めませんでした。\n" + path + "\n\n" + problem;
}

// Zero or a negative number stands for an unknown line and gives an empty prefix, so the callers
// can put it in front of a message unconditionally.
std::string line_of(int line) { return line > 0 ? std::to_string(line) + "行目: " : ""; }

// Builds the text from the error's kind, line number, section and key alone. It has no use for
// what(), for the reason given where read_inifile() catches the error.
std::string describe(const ini::Error& e) {
    using K = ini::ErrorKind;
    switch (e.kind) {
    case K::InvalidUtf8:
        return line_of(e.line_no) + "文字コードが UTF-8 ではありません。UTF-8 で保存し直してください。";
    case K::MissingSectionHeader:
        return line_of(e.line_no) + "セクションの見出しより前に内容があります。最初の設定の前に [LOGIN] の行を書いてください。";
    case K::DuplicateSection:
        return line_of(e.line_no) + "セクション [" + e.section + "] が2回書かれています。1つにまとめてください。";
    case K::DuplicateOption:
        return line_of(e.line_no) + "セクション [" + e.section + "] にキー「" + e.key +
               "」が2回書かれています。1つにまとめてください。";
    case K::Parsing:
        return line_of(e.line_no) + "この行を読み取れません。「キー = 値」の形で書いてください。";
    // From here on the messages point to the section or key by name instead of a line: these kinds
    // concern a lookup or the expansion of a value.
    case K::NoSection:
        return "セクション [" + e.section + "] がありません。";
    case K::NoOption:
        return "セクション [" + e.section + "] にキー「" + e.key + "」がありません。";
    case K::InterpolationSyntax:
    case K::InterpolationMissing:
        return "キー「" + e.key + "」の値に読み取れない「%」があります。値に「%」を書くときは「%%」と2つ続けて書いてください。";
    case K::InterpolationDepth:
        return "キー「" + e.key + "」の値の「%(名前)s」による参照が深すぎます。";
    case K::InterpolationSize:
        return "キー「" + e.key + "」の値は、「%(名前)s」による参照を展開すると長くなりすぎます。参照を減らしてください。";
    }
    // Reached only by a kind that has no case above; a new kind needs its own case to get a
    // helpful message.
    return "内容を読み取れません。";
}

// What a key or section that is not there was probably meant to be: a
// key a letter or two away in that section, with its line, or a section
// written in other case.
std::string probably_meant(const ini::Document& doc, const ini::Error& e) {
    using K = ini::ErrorKind;
    if (e.kind == K::NoSection) {
        if (const auto written = ini::section_differing_in_case(doc, e.section))
            return "[" + *written + "] と書かれたセクションがありますが、セクション名は大文字と小文字を区別します。[" +
                   e.section + "] と書いてください。";
    } else if (e.kind == K::NoOption) {
        if (const auto it = doc.sections.find(e.section); it != doc.sections.end())
            if (const auto near = ini::nearest_key(it->second, e.key))
                return std::to_string(near->second) + " 行目の「" + near->first + "」のことでしたら、「" + e.key +
                       "」と書き直してください。";
    }
    return {};
}

// Every key of [LOGIN] the file must hold, the unused accounts' among them.
std::vector<std::string> login_keys() {
    std::vector<std::string> keys;
    for (int a = 0; a < common_data.num_account; ++a) {
        keys.push_back("id" + n_of(a));
        keys.push_back("password" + n_of(a));
    }
    return keys;
}

// The keys of [LOGIN] that are not there, told all at once: each with the
// line that was probably meant where one is near, and otherwise how an
// unused account is written. A hint never names a key the file needs,
// whose line is right as it stands. Empty where nothing is missing.
std::string missing_login_keys(const ini::Document& doc) {
    const auto section = doc.sections.find("LOGIN");
    if (section == doc.sections.end()) return {};
    const std::vector<std::string> needed = login_keys();
    std::set<std::string, std::less<>> passed_over(needed.begin(), needed.end());
    std::string hinted, unhinted, unused_example;
    for (const auto& key : needed) {
        if (section->second.find(key) || doc.defaults.find(key)) continue;
        if (const auto near = ini::nearest_key(section->second, key, passed_over)) {
            passed_over.insert(near->first);
            hinted += "セクション [LOGIN] にキー「" + key + "」がありません。" + std::to_string(near->second) + " 行目の「" +
                      near->first + "」のことでしたら、「" + key + "」と書き直してください。";
        } else {
            unhinted += "「" + key + "」";
            if (unused_example.empty()) unused_example = key;
        }
    }
    if (unhinted.empty()) return hinted;
    return hinted + "セクション [LOGIN] にキー" + unhinted + "がありません。使わないアカウントの行も消さずに、「" +
           unused_example + " =」のように = のあとを空けて書いてください。";
}

const std::string mail_section = "MAIL";

// Optional: mail to the seller when a daily job fails. Every key but the
// login and ca_file must be there; what cannot be used is said at start,
// not on the night the mail would have been sent.
std::optional<MailSettings> mail_settings(const std::string& shown) {
    const ini::Document& file = common_data.inifile;
    if (!file.has_section(mail_section)) return std::nullopt;
    const auto value = [&](const std::string& key, bool needed) {
        std::string v;
        try {
            v = file.get(mail_section, key);
        } catch (const ini::Error& e) {
            if (e.kind != ini::ErrorKind::NoOption) throw;
        }
        if (needed && v.empty())
            throw SettingsError(settings_message(shown, "[MAIL] に「" + key + "」がありません。通知メールを使わないときは、"
                                                        "[MAIL] のセクションごと消してください。"));
        return v;
    };
    MailSettings m;
    m.server.host = value("server", true);
    const std::string security = value("security", false);
    if (security != "" && security != "starttls" && security != "ssl")
        throw SettingsError(settings_message(
            shown, "[MAIL] の security は starttls（587 番ポート）か ssl（465 番ポート）と書いてください。"));
    m.server.implicit_tls = security == "ssl";
    const std::string port = value("port", false);
    m.server.port = m.server.implicit_tls ? 465 : 587;
    if (!port.empty()) {
        if (port.find_first_not_of("0123456789") != std::string::npos)
            throw SettingsError(settings_message(shown, "[MAIL] の port は 587 のような数字で書いてください。"));
        const bool in_range = port.size() <= 5 && std::stoi(port) >= 1 && std::stoi(port) <= 65535;
        if (!in_range)
            throw SettingsError(settings_message(shown, "[MAIL] の port「" + port +
                                                            "」はポート番号の範囲（1～65535）を外れています。"
                                                            "メールサーバーの案内にある番号（587 や 465）を書いてください。"));
        m.server.port = std::stoi(port);
        // The two ports whose way of encrypting is fixed: the other way
        // only waits out the connection's time and fails.
        if ((m.server.port == 465 && security == "starttls") || (m.server.port == 587 && security == "ssl"))
            throw SettingsError(settings_message(
                shown, "[MAIL] の port " + port + " と security " + security + " の組み合わせでは接続できません。" +
                           (m.server.port == 465 ? "465 番ポートには security = ssl" : "587 番ポートには security = starttls") +
                           " と書いてください。"));
    }
    // Left out, security means STARTTLS, which a server on 465 never
    // offers: the test mail would wait out its time and blame the network.
    if (m.server.port == 465 && security.empty())
        throw SettingsError(settings_message(
            shown, "[MAIL] の port 465 は、はじめから暗号化して接続するポートです。[MAIL] に security = ssl の行を"
                   "書き加えてください（587 番ポートなら security = starttls です）。"));
    m.server.user = value("user", false);
    m.server.password = value("password", false);
    m.server.ca_file = value("ca_file", false);
    if (!m.server.ca_file.empty()) {
        // A file named without a folder is looked for beside default.ini,
        // where the seller keeps it, wherever the tool was started from.
        std::filesystem::path ca = sys::u8path(m.server.ca_file);
        if (ca.is_relative()) ca = sys::u8path(shown).parent_path() / ca;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(ca, ec))
            throw SettingsError(settings_message(
                shown, "[MAIL] の ca_file に書かれた証明書のファイルが見つかりません。\n" + sys::utf8(ca) +
                           "\n\nファイルの場所を確かめて書き直すか、ふつうのメールサーバーなら ca_file の行を消してください。"));
        m.server.ca_file = sys::utf8(ca);
    }
    m.from = value("from", true);
    m.to = value("to", true);
    const std::string summary = value("summary", false);
    if (summary != "" && summary != "yes" && summary != "no")
        throw SettingsError(settings_message(shown, "[MAIL] の summary は yes か no と書いてください。"));
    m.summary = summary == "yes";
    return m;
}

}  // namespace

void read_inifile() {
    common_data.path_inifile = tool_path("default.ini");
    const std::string& path = common_data.path_inifile;
    std::error_code ec;
    const std::string shown = sys::utf8(std::filesystem::absolute(sys::u8path(path), ec).lexically_normal());

    std::string text;
    try {
        text = files::read_regular(path, max_settings_bytes);
    } catch (const files::ReadError& e) {
        using Kind = files::ReadError::Kind;
        switch (e.kind) {
        case Kind::Missing:
            throw SettingsError(settings_message(
                shown, "ファイルが見つかりません。実行ファイルと同じフォルダーに default.ini を置いてください。"));
        case Kind::NotRegular:
            throw SettingsError(settings_message(
                shown, "default.ini がふつうのファイルではありません（フォルダーなど）。これを別の名前に変えるか取り除き、"
                       "設定を書いた default.ini ファイルを置いてください。"));
        case Kind::TooLarge:
            throw SettingsError(settings_message(
                shown, "ファイルが大きすぎます（1 MB まで）。default.ini.example のように、アカウントの ID とパスワードだけを"
                       "書いてください。"));
        case Kind::Unreadable:
            break;
        }
        throw SettingsError(settings_message(shown, "ファイルを開けません。読み取りの権限を確認してください。"));
    }
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        throw SettingsError(settings_message(
            shown, "ファイルの先頭に BOM（バイトオーダーマーク）が付いています。BOM なしの UTF-8 で保存し直してください。"
                   "古いメモ帳で「UTF-8」を選ぶと BOM が付きます。ID とパスワードが半角英数字だけなら、文字コードに"
                   "「ANSI」を選んで保存しても読み込めます。"));

    std::array<std::string, 4> ids, passwords;
    std::string webdriver_url;
    std::optional<MailSettings> mail;
    try {
        common_data.inifile = ini::parse(text);
        if (const std::string missing = missing_login_keys(common_data.inifile); !missing.empty())
            throw SettingsError(settings_message(shown, missing));
        for (int a = 0; a < common_data.num_account; ++a) {
            ids[a] = common_data.inifile.get("LOGIN", "id" + n_of(a));
            passwords[a] = common_data.inifile.get("LOGIN", "password" + n_of(a));
        }
        // Optional: a browser driven through a WebDriver endpoint that runs
        // already, instead of one the tool starts itself.
        if (common_data.inifile.has_section(webdriver_section)) {
            const std::string written = common_data.inifile.get(webdriver_section, "url");
            if (!written.empty()) {
                const auto url = wd::endpoint_url(written);
                if (!url)
                    throw SettingsError(settings_message(
                        shown, "[WEBDRIVER] の url は WebDriver の接続先として使えません。"
                               "http://127.0.0.1:9515 のように、http:// か https:// で始まるアドレスを書くか、"
                               "この行を消してください。"));
                webdriver_url = *url;
                if (wd::sends_in_clear(webdriver_url))
                    print_line("注意: [WEBDRIVER] の url（" + webdriver_url +
                               "）は暗号化されない http:// で別のコンピューターを指しています。出品管理サイトの ID と"
                               "パスワードが、暗号化されないままネットワークを流れます。同じコンピューターの ChromeDriver "
                               "を使うか、https:// の接続先にしてください。");
            }
        }
        mail = mail_settings(shown);
    } catch (const ini::Error& e) {
        // ini::Error::what() can quote the file's lines, passwords among
        // them; only the line number and names reach the user.
        throw SettingsError(settings_message(shown, describe(e) + probably_meant(common_data.inifile, e)));
    }
    for (int a = 0; a < common_data.num_account; ++a) {
        common_data.Ent_login_id[a]->insert(QString::fromStdString(ids[a]));
        common_data.Ent_login_pass[a]->insert(QString::fromStdString(passwords[a]));
    }
    common_data.webdriver_url = webdriver_url;
    common_data.mail = mail;
    common_data.flag_end = false;
}
