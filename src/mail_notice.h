// Mail to a seller who is not at the computer: a daily job that failed
// (and, when asked, every daily job's result), and a test mail the seller
// sends to try the settings. The [MAIL] section of default.ini says where;
// no mail is sent without it. Below the runs, which tell it how a job ended.
#pragma once

#include "platform/mail.h"

#include <string>
#include <utility>

// The argument that sends a test mail and ends.
inline constexpr const char* test_mail_argument = "--test-mail";

// Tells the seller by mail how a daily job ended, where [MAIL] asks for it;
// a failure to send is said on the console, never thrown.
void mail_job_end(const std::string& text, bool failure);
// Sends a test mail with the settings; the sentence for the seller, and
// whether it went.
std::pair<bool, std::string> send_test_mail();
// What went wrong, in the seller's words, with what to check.
std::string mail_problem(const mail::Error& e, const mail::Server& server);
