-- wrk script: the "get" call as a JSON POST, the session in the header the host reads.
-- LUMO_SESSION names the session id (scripts/bench writes the sessions file).
wrk.method = "POST"
wrk.path = "/webapi/entry"
wrk.body = '{"api":"KOVA.Lumo.Bookmark","version":1,"method":"get","params":{}}'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Session-Id"] = os.getenv("LUMO_SESSION")
