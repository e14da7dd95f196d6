#!/bin/sh
# The files mosquitto.conf names, made for a test installation in the current folder: a CA of its
# own, the broker's certificate for 127.0.0.1 signed by it, and the password file with the users of
# zor.acl: "zorbridge" (password in bridge-password) and "plant" (in plant-password). A password file
# that exists is kept; a missing one gets a random password.
# Private files are readable by their owner only. Run as root, the broker's files (its key, the
# password file, the access list) belong to the user mosquitto reads them as; run as another user,
# to that user, who then also runs mosquitto.
# In production, use your organisation's CA.
set -e
umask 077
broker_user=$(id -un)
if [ "$(id -u)" = 0 ]; then
  broker_user=mosquitto
  id "$broker_user" >/dev/null 2>&1 || { echo "$0: no user $broker_user for the broker" >&2; exit 1; }
fi

openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=zorbridge-test-ca -keyout ca.key -out ca.crt 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' > server.ext
openssl x509 -req -days 30 -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -extfile server.ext -out server.crt 2>/dev/null
rm -f server.csr server.ext
chmod 644 ca.crt server.crt

for user in zorbridge:bridge-password plant:plant-password; do
  file=${user#*:}
  [ -s "$file" ] || openssl rand -hex 16 > "$file"
  chmod 600 "$file"
done
printf 'zorbridge:%s\nplant:%s\n' "$(head -n 1 bridge-password)" "$(head -n 1 plant-password)" > passwords
mosquitto_passwd -U passwords

chmod 600 server.key passwords zor.acl
if [ "$(id -u)" = 0 ]; then
  chown "$broker_user" server.key passwords zor.acl
  # mosquitto must also be able to enter this folder.
  if ! setpriv --reuid="$broker_user" --regid="$(id -g "$broker_user")" --clear-groups test -r "$PWD/server.key"; then
    echo "$0: $broker_user cannot read $PWD/server.key; make the files in a folder it can enter (e.g. /etc/mosquitto/zor)" >&2
    exit 1
  fi
fi
echo "made: ca.crt server.crt server.key passwords (users zorbridge and plant), bridge-password, plant-password; broker files owned by $broker_user"
