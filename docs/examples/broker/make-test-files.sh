#!/bin/sh
# The files mosquitto.conf names, made for a test installation: a CA of its own, the broker's
# certificate for 127.0.0.1 signed by it, and a password file with the user "zorbridge".
# In production, use your organisation's CA and keep the keys readable by their owner only.
set -e
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=zorbridge-test-ca -keyout ca.key -out ca.crt 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' > server.ext
openssl x509 -req -days 30 -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -extfile server.ext -out server.crt 2>/dev/null
printf 'zorbridge:%s\n' "$(cat bridge-password)" > passwords
mosquitto_passwd -U passwords
