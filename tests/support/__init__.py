"""What the end-to-end tests share: servers started on loopback (git daemon, lighttpd with git
http-backend, sshd with ssh-agents, a hostile git:// server), repositories made with real git, and
the checks real git makes of every working copy."""
