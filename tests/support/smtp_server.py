"""An SMTP server for the tests: STARTTLS required before the login, one
user and password, each message it takes written to a folder as a file.

Usage: smtp_server.py FOLDER CERT KEY USER PASSWORD
Writes the port it listens on (on 127.0.0.1) to FOLDER/port once it
listens, then serves until it is ended; each login it is given adds a
line to FOLDER/logins. Beside each message, a JSON file
says what a mail program would show of it: sender, recipient, subject and
body decoded, and whether the session was encrypted and logged in.
"""
import email
import email.policy
import json
import os
import signal
import socket
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def main():
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    folder, cert, key, user, password = sys.argv[1:6]
    count = [0]

    class Keep:
        async def handle_DATA(self, server, session, envelope):
            count[0] += 1
            name = os.path.join(folder, "mail-%03d.eml" % count[0])
            with open(name + ".part", "wb") as f:
                f.write(("X-Envelope-From: %s\r\nX-Envelope-To: %s\r\n" % (envelope.mail_from, ",".join(envelope.rcpt_tos))).encode())
                f.write(envelope.original_content or envelope.content)
            message = email.message_from_bytes(envelope.original_content or envelope.content, policy=email.policy.default)
            seen = {"from": envelope.mail_from, "to": envelope.rcpt_tos, "subject": str(message["subject"]),
                    "body": message.get_content(), "tls": session.ssl is not None,
                    "logged_in": bool(session.authenticated)}
            with open(name + ".json.part", "w", encoding="utf-8") as f:
                json.dump(seen, f, ensure_ascii=False)
            os.rename(name + ".part", name)
            os.rename(name + ".json.part", name + ".json")
            return "250 OK"

    def login(server, session, envelope, mechanism, data):
        ok = isinstance(data, LoginPassword) and data.login == user.encode() and data.password == password.encode()
        # Every login that reached the server, taken or not: a test can tell
        # that no password came.
        with open(os.path.join(folder, "logins"), "a") as f:
            f.write("%s %s\n" % (mechanism, "ok" if ok else "refused"))
        return AuthResult(success=ok, handled=False)

    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    controller = Controller(Keep(), hostname="127.0.0.1", port=port, tls_context=context, require_starttls=True,
                            authenticator=login, auth_require_tls=True)
    controller.start()
    with open(os.path.join(folder, "port.part"), "w") as f:
        f.write(str(port))
    os.rename(os.path.join(folder, "port.part"), os.path.join(folder, "port"))
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    controller.stop()


if __name__ == "__main__":
    main()
