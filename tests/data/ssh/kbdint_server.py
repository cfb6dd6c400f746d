#!/usr/bin/python3
# A one-user SSH server for the tests of the built-in client's logins: it offers the methods named on its command
# line (keyboard-interactive asks one hidden prompt), accepts the one password as its answer (the password method
# refuses every password), and serves direct-tcpip forwarding
# to loopback addresses only. Every answer a client sends is logged by its length, never its text, so a test sees
# whether an empty secret crossed. It ends when its standard input closes.
#
#   kbdint_server.py FOLDER USER PASSWORD METHODS
#
# FOLDER receives known_hosts (the host key under [127.0.0.1]:port, written once the server listens) and log.
import logging
import os
import select
import socket
import sys
import threading

import paramiko

folder, user, password, methods = sys.argv[1:5]
# A client that hangs up is no news: paramiko would print each such socket error into the test's output.
logging.getLogger("paramiko").setLevel(logging.CRITICAL)
log_lock = threading.Lock()


def log(line):
    with log_lock, open(os.path.join(folder, "log"), "a") as f:
        f.write(line + "\n")


class Server(paramiko.ServerInterface):
    def __init__(self):
        self.destinations = {}

    def get_allowed_auths(self, username):
        return methods

    def check_auth_none(self, username):
        log("none")
        return paramiko.AUTH_FAILED

    def check_auth_password(self, username, secret):
        # A server whose password method refuses every password, as one that checks passwords through prompts only.
        log(f"password length={len(secret)}")
        return paramiko.AUTH_FAILED

    def check_auth_interactive(self, username, submethods):
        if "keyboard-interactive" not in methods.split(","):
            return paramiko.AUTH_FAILED
        self.username = username
        return paramiko.InteractiveQuery("", "", ("Password: ", False))

    def check_auth_interactive_response(self, responses):
        log("keyboard-interactive lengths=" + ",".join(str(len(r)) for r in responses))
        if self.username == user and list(responses) == [password]:
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED

    def check_channel_direct_tcpip_request(self, chanid, origin, destination):
        if not destination[0].startswith("127.") and destination[0] != "::1":
            return paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED
        self.destinations[chanid] = destination
        return paramiko.OPEN_SUCCEEDED


def pump(channel, destination):
    try:
        with socket.create_connection(destination) as sock:
            while True:
                ready, _, _ = select.select([channel, sock], [], [])
                if channel in ready:
                    data = channel.recv(65536)
                    if not data:
                        break
                    sock.sendall(data)
                if sock in ready:
                    data = sock.recv(65536)
                    if not data:
                        break
                    channel.sendall(data)
    except OSError as e:
        log(f"forwarding ended: {e}")
    finally:
        channel.close()


def serve(client, host_key):
    transport = paramiko.Transport(client)
    transport.add_server_key(host_key)
    server = Server()
    try:
        transport.start_server(server=server)
    except (paramiko.SSHException, EOFError, OSError):
        return
    while transport.is_active():
        channel = transport.accept(1)
        if channel is None:
            continue
        destination = server.destinations[channel.get_id()]
        log(f"forwarding to port {destination[1]}")
        threading.Thread(target=pump, args=(channel, destination), daemon=True).start()


def main():
    host_key = paramiko.ECDSAKey.generate()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    port = listener.getsockname()[1]
    # Written under another name first: the test reads the file as soon as it appears.
    entry = f"[127.0.0.1]:{port} {host_key.get_name()} {host_key.get_base64()}\n"
    with open(os.path.join(folder, "known_hosts.new"), "w") as f:
        f.write(entry)
    os.rename(os.path.join(folder, "known_hosts.new"), os.path.join(folder, "known_hosts"))

    def accept():
        while True:
            client, _ = listener.accept()
            threading.Thread(target=serve, args=(client, host_key), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    sys.stdin.buffer.read()


main()
