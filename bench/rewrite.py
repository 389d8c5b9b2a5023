#!/usr/bin/env python3
"""The rewrite as a user would script it: ESC becomes a comma, every line
(the last one included) ends with CR LF; CR LF, a lone CR and a lone LF
each end a line. usage: rewrite.py FILE"""
import sys


def rewrite(data):
    data = data.replace(b"\x1b", b",")
    data = data.replace(b"\r\n", b"\n").replace(b"\r", b"\n").replace(b"\n", b"\r\n")
    if data and not data.endswith(b"\n"):
        data += b"\r\n"
    return data


if __name__ == "__main__":
    path = sys.argv[1]
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "wb") as f:
        f.write(rewrite(data))
