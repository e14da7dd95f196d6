#pragma once
// The files that the Zor settings in the environment name (password, TLS CA, certificate and key),
// for the operator's lines: which are in use, and which cannot be read and why (the operating
// system's reason). Only names and reasons are ever shown, never a file's content.
#include <string>
#include <vector>

class BrokerFiles {
 public:
  struct File {
    std::string variable;  // ZOR_PASSWORD_FILE, ...
    std::string what;      // "password file", ...
    std::string path;
    std::string problem;   // empty when it can be read
  };

  static BrokerFiles fromEnvironment();
  // "password file /etc/x (ZOR_PASSWORD_FILE): No such file or directory; ..." for each file that
  // cannot be read; empty when all can.
  std::string problems() const;
  // "CA file /etc/ca.pem, certificate file ..." for the files named; empty when none is.
  std::string inUse() const;

  std::vector<File> files;
};
