"""An SMTP server on 127.0.0.1 for the tests: STARTTLS required before AUTH, one account, and every
message received stored as a JSON file (envelope, decoded subject, text part, attachments) in a folder.
With "plain" after the password, it offers no STARTTLS and takes the account in clear, as a careless or
hostile server would; everything it receives is then kept in FOLDER/wire.bin.

usage: smtp_server.py PORT FOLDER CERT KEY USER PASSWORD [plain]
Prints READY once it listens; runs until killed."""

import base64
import json
import os
import ssl
import sys
import time
from email import policy
from email.parser import BytesParser

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP, AuthResult

port, folder, cert, key, user, password = sys.argv[1:7]
plain = sys.argv[7:] == ["plain"]


class Store:
    count = 0

    async def handle_DATA(self, server, session, envelope):
        msg = BytesParser(policy=policy.default).parsebytes(envelope.content)
        body = msg.get_body(preferencelist=("plain",))
        attachments = [
            {"filename": part.get_filename(), "content": part.get_content() if part.get_content_maintype() == "text"
             else base64.b64encode(part.get_payload(decode=True)).decode()}
            for part in msg.iter_attachments()
        ]
        Store.count += 1
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": session.auth_data.login.decode() if session.auth_data else None,
            "subject": str(msg["subject"]),
            "to": str(msg["to"]),
            "body": body.get_content() if body else None,
            "attachments": attachments,
            "raw": envelope.content.decode("utf-8", "replace"),
        }
        tmp = os.path.join(folder, "%d.tmp" % Store.count)
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(record, f)
        os.rename(tmp, os.path.join(folder, "%d.json" % Store.count))
        return "250 OK"


def authenticate(server, session, envelope, mechanism, auth_data):
    ok = auth_data.login.decode() == user and auth_data.password.decode() == password
    return AuthResult(success=ok, handled=False, auth_data=auth_data)


class Recording(SMTP):
    def data_received(self, data):
        with open(os.path.join(folder, "wire.bin"), "ab") as f:
            f.write(data)
        super().data_received(data)


class RecordingController(Controller):
    def factory(self):
        return Recording(self.handler, **self.SMTP_kwargs)


if plain:
    controller = RecordingController(Store(), hostname="127.0.0.1", port=int(port), authenticator=authenticate,
                                     auth_require_tls=False, auth_required=True)
else:
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    controller = Controller(Store(), hostname="127.0.0.1", port=int(port), tls_context=context,
                            require_starttls=True, authenticator=authenticate, auth_require_tls=True,
                            auth_required=True)
controller.start()
print("READY", flush=True)
while True:
    time.sleep(3600)
