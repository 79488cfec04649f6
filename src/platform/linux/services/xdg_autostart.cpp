// Start at login through the per-user XDG autostart folder (filled in with the command table).
