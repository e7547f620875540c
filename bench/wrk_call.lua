-- wrk script of scripts/bench: one API method per run, as a JSON POST through the front server.
-- Environment: LUMO_SESSION (X-Session-Id), LUMO_METHOD (get, add or del), LUMO_PREFIX (names of
-- add and del: PREFIX-THREAD-N), LUMO_NAMES (del: how many names PREFIX-THREAD-0... each thread
-- has to delete, made beforehand), LUMO_OUT (where done() writes its figures as one JSON object).
local threads = {}

function setup(thread)
  threads[#threads + 1] = thread
  thread:set("id", #threads)
end

-- In each thread: id (set by setup), limit, made and failures (read by done) are globals.
local method, prefix

function init(args)
  method = os.getenv("LUMO_METHOD") or "get"
  prefix = os.getenv("LUMO_PREFIX") or "w"
  made, failures = 0, 0
  limit = tonumber(os.getenv("LUMO_NAMES") or "")
  wrk.method = "POST"
  wrk.headers["Content-Type"] = "application/json"
  wrk.headers["X-Session-Id"] = os.getenv("LUMO_SESSION")
end

local criteria = '[{"title":"Photos of 2001","field":"path","op":"contains","value":"/photos/2001"},' ..
                 '{"title":"Pictures","field":"ext","op":"in","value":["jpg","png","heic"]}]'

function request()
  local params = "{}"
  if method == "add" then
    params = string.format('{"name":"%s-%d-%d","keyword":"holiday","criteria":%s}',
                           prefix, id, made, criteria)
  elseif method == "del" then
    params = string.format('{"name":"%s-%d-%d"}', prefix, id, made % (limit or 1))
  end
  made = made + 1
  local body = string.format('{"api":"KOVA.Lumo.Bookmark","version":1,"method":"%s","params":%s}',
                             method, params)
  return wrk.format(nil, "/webapi/entry", nil, body)
end

function response(status, headers, body)
  if status ~= 200 or not body:find('"success":true', 1, true) then
    failures = failures + 1
  end
end

function done(summary, latency, requests)
  local failed, made = 0, {}
  for i, thread in ipairs(threads) do
    failed = failed + (tonumber(thread:get("failures")) or 0)
    made[#made + 1] = string.format('"t%d":%d', i, tonumber(thread:get("made")) or 0)
  end
  local e = summary.errors
  local f = assert(io.open(os.getenv("LUMO_OUT"), "w"))
  f:write(string.format(
    '{"requests":%d,"duration_us":%d,"calls_per_s":%.1f,"failures":%d,"socket_errors":%d,' ..
    '"p50_us":%d,"p99_us":%d,"made":{%s}}\n',
    summary.requests, summary.duration, summary.requests / summary.duration * 1e6, failed,
    e.connect + e.read + e.write + e.timeout, latency:percentile(50), latency:percentile(99),
    table.concat(made, ",")))
  f:close()
end
