// Mail to the seller away from the computer: what a daily job's end says,
// the test mail, and the failures in the seller's words.
#include "mail_notice.h"

#include "common_data.h"
#include "common_func.h"

namespace {

// Sends two kinds of mail with the settings in common_data.mail: the end of a daily job and a
// test. Both go through send_mail, which has mail_problem turn a mail::Error into a sentence for
// the seller. That sentence comes without its full stop, which the callers add.
const char* const signature = "\n\n（このメールは Osvenka が自動で送信しました。）\n";

bool send_mail(const std::string& subject, const std::string& body, std::string& problem) {
    // Callers must have checked that the settings exist, since they are dereferenced unchecked
    // here. problem is written only when false is returned.
    const auto& m = *common_data.mail;
    try {
        mail::send(m.server, {m.from, m.to, subject, body + signature});
        return true;
    } catch (const mail::Error& e) {
        problem = mail_problem(e, m.server);
        return false;
    }
}

}  // namespace

std::string mail_problem(const mail::Error& e, const mail::Server& server) {
    // What happened at the server, and the keys of [MAIL] that decide it.
    struct Said {
        const char* happened;
        const char* check;
    };
    Said said{"", ""};
    switch (e.kind) {
    case mail::Error::Kind::Connect: said = {"に接続できませんでした", "server と port、インターネット接続"}; break;
    case mail::Error::Kind::Tls:
        said = {"と暗号化した接続ができませんでした", "port と security（587 番なら starttls、465 番なら ssl）"};
        break;
    case mail::Error::Kind::Certificate:
        return "メールサーバー（" + server.host + ":" + std::to_string(server.port) +
               "）の証明書を、このパソコンは信頼できるものと確かめられませんでした。自己署名や社内の認証局の証明書を使う"
               "サーバーなら、その証明書のファイルの場所を default.ini の [MAIL] の ca_file に書いてください（" +
               e.what() + "）";
    case mail::Error::Kind::CaFile:
        return "メールサーバー（" + server.host + ":" + std::to_string(server.port) +
               "）の証明書を確かめるためのファイルが見つからないか、証明書として読み取れませんでした。default.ini の "
               "[MAIL] の ca_file に書いた場所（" + server.ca_file + "）を確かめてください";
    case mail::Error::Kind::Login: said = {"にログインできませんでした", "user と password "}; break;
    case mail::Error::Kind::Refused: said = {"がメールを受け付けませんでした", "from と to "}; break;
    case mail::Error::Kind::Other: return std::string("メールを送れませんでした（") + e.what() + "）";
    }
    return "メールサーバー（" + server.host + ":" + std::to_string(server.port) + "）" + said.happened +
           "。default.ini の [MAIL] の " + said.check + "を確かめてください（" + e.what() + "）";
}

void mail_job_end(const std::string& text, bool failure) {
    // Once mail is set up, a failure is always mailed; summary decides only about jobs that
    // succeeded.
    if (!common_data.mail || (!failure && !common_data.mail->summary)) return;
    const std::string subject = failure ? "Osvenka: 定期実行の再出品処理に失敗しました" : "Osvenka: 定期実行の再出品処理の結果";
    const std::string when = format_timestamp(std::chrono::floor<std::chrono::seconds>(common_data.clock()));
    std::string problem;
    // The last three characters of the timestamp are cut off, so this depends on how
    // format_timestamp ends its text.
    if (send_mail(subject, text + "\n\n" + when.substr(0, when.size() - 3), problem)) {
        print_line("結果をメールで " + common_data.mail->to + " に送りました。");
        return;
    }
    print_line("結果をメールで知らせられませんでした。" + problem + "。");
}

std::pair<bool, std::string> send_test_mail() {
    if (!common_data.mail)
        return {false, "default.ini に [MAIL] がないため、テストメールを送れません。default.ini.example を見て、"
                       "[MAIL] の設定を書いてください。"};
    std::string problem;
    if (send_mail("Osvenka: テストメール", "Osvenka からのテストメールです。定期実行に失敗したときは、このアドレスに"
                                           "お知らせします。",
                  problem))
        return {true, "テストメールを " + common_data.mail->to + " に送りました。届いているか確かめてください。"};
    return {false, "テストメールを送れませんでした。" + problem + "。"};
}
