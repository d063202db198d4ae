"""An SMTP server on 127.0.0.1 for the tests: STARTTLS required before AUTH, one account, and every
message received stored as a JSON file (envelope, decoded subject, text part, attachments) in a folder.

usage: smtp_server.py PORT FOLDER CERT KEY USER PASSWORD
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
from aiosmtpd.smtp import AuthResult

port, folder, cert, key, user, password = sys.argv[1:7]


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


context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
context.load_cert_chain(cert, key)
controller = Controller(Store(), hostname="127.0.0.1", port=int(port), tls_context=context,
                        require_starttls=True, authenticator=authenticate, auth_require_tls=True,
                        auth_required=True)
controller.start()
print("READY", flush=True)
while True:
    time.sleep(3600)
