-- Telemetry database of the API service, for plain PostgreSQL 15.
-- Applied outside the service (psql -f telemetry.sql) before it starts.
--
-- Time buckets: 2 minutes, 1 hour, 1 day and 1 week are date_bin over an origin on a
-- Monday at midnight UTC (weeks start on Monday); months are calendar months in UTC.

CREATE TABLE worker_events (
    id            UUID        NOT NULL DEFAULT gen_random_uuid() PRIMARY KEY,
    realm_id      BIGINT,
    public_key    VARCHAR,
    status        VARCHAR     NOT NULL,
    source        VARCHAR     NOT NULL,
    job_id        JSONB       NOT NULL,
    topic         SMALLINT,
    circuit_type  SMALLINT,
    checkpoint_id BIGINT      NOT NULL,
    duration      BIGINT,
    metadata      JSONB,
    "timestamp"   TIMESTAMPTZ NOT NULL,
    created_at    TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at    TIMESTAMPTZ NOT NULL DEFAULT now(),
    -- The watcher's identity of the event: a retried post stores nothing twice.
    event_id      VARCHAR     UNIQUE
);
CREATE INDEX worker_events_checkpoint_idx ON worker_events (checkpoint_id DESC, "timestamp" DESC);
CREATE INDEX worker_events_timestamp_idx ON worker_events ("timestamp");
CREATE INDEX worker_events_worker_idx ON worker_events (public_key, status, "timestamp");
CREATE INDEX worker_events_realm_idx ON worker_events (realm_id, "timestamp");
CREATE INDEX worker_events_realm_list_idx ON worker_events (realm_id, checkpoint_id DESC, "timestamp" DESC);
CREATE INDEX worker_events_status_list_idx ON worker_events (status, checkpoint_id DESC, "timestamp" DESC);
CREATE INDEX worker_events_processing_idx ON worker_events (realm_id) WHERE status = 'PROCESSING';
CREATE INDEX worker_events_reward_idx ON worker_events (circuit_type, checkpoint_id) WHERE status = 'COMPLETED';

CREATE TABLE user_events (
    user_id     VARCHAR     NOT NULL,
    public_key  VARCHAR     NOT NULL,
    tx_type     VARCHAR     NOT NULL,
    metadata    JSONB,
    "timestamp" TIMESTAMPTZ NOT NULL,
    created_at  TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at  TIMESTAMPTZ NOT NULL DEFAULT now(),
    event_id    VARCHAR     UNIQUE
);
CREATE INDEX user_events_timestamp_idx ON user_events ("timestamp" DESC);
CREATE INDEX user_events_user_idx ON user_events (user_id, "timestamp" DESC);
CREATE INDEX user_events_guta_idx ON user_events ((metadata ->> 'checkpoint_id')) WHERE tx_type = 'GUTA';

CREATE TABLE user_info (
    id             UUID        NOT NULL DEFAULT gen_random_uuid() PRIMARY KEY,
    public_key     VARCHAR     NOT NULL UNIQUE,
    twitter_handle VARCHAR,
    label          VARCHAR,
    created_at     TIMESTAMPTZ NOT NULL DEFAULT now(),
    updated_at     TIMESTAMPTZ NOT NULL DEFAULT now()
);

-- One row per rewarded worker event: the primary key keeps two reward tasks from paying
-- one event twice; (id, timestamp) is the reward insert's conflict target.
CREATE TABLE worker_event_rewards (
    id            UUID        NOT NULL PRIMARY KEY,
    public_key    VARCHAR     NOT NULL,
    checkpoint_id BIGINT      NOT NULL,
    reward_amount BIGINT      NOT NULL,
    "timestamp"   TIMESTAMPTZ NOT NULL,
    UNIQUE (id, "timestamp")
);
CREATE INDEX worker_event_rewards_worker_idx ON worker_event_rewards (public_key, "timestamp");

-- One row per paid checkpoint, written in the transaction that pays it: a checkpoint's
-- pool is paid once, whichever reward task gets there first, and worker events that
-- arrive after it are left unpaid (late_events counts those the reward task has logged).
CREATE TABLE reward_checkpoints (
    checkpoint_id    BIGINT      NOT NULL PRIMARY KEY,
    reward_pool      BIGINT      NOT NULL,
    reward_per_event BIGINT      NOT NULL,
    rewarded_events  BIGINT      NOT NULL,
    late_events      BIGINT      NOT NULL DEFAULT 0,
    paid_at          TIMESTAMPTZ NOT NULL DEFAULT now()
);

-- One row per committed checkpoint, as its commit names it: the jobs whose completed
-- worker events it pays (job ids as worker_events stores them), the realm aggregates it
-- took, whose GUTA user events make the pool of the checkpoint before it, and the realms
-- they came from (a JSON list of realm ids), whose own commits name their blocks' jobs. A
-- checkpoint is paid once all are stored, or a deadline after received_at.
CREATE TABLE checkpoint_commits (
    checkpoint_id  BIGINT      NOT NULL PRIMARY KEY,
    completed_jobs JSONB       NOT NULL,
    aggregates     BIGINT      NOT NULL,
    "timestamp"    TIMESTAMPTZ NOT NULL,
    received_at    TIMESTAMPTZ NOT NULL DEFAULT now(),
    event_id       VARCHAR     UNIQUE,
    realms         JSONB       NOT NULL DEFAULT '[]'
);

-- One row per realm block a checkpoint took, as the realm's own commit names it: the jobs
-- of the block, proven on the realm's side and reported by the realm's watcher.
CREATE TABLE realm_checkpoint_commits (
    checkpoint_id  BIGINT      NOT NULL,
    realm_id       BIGINT      NOT NULL,
    completed_jobs JSONB       NOT NULL,
    "timestamp"    TIMESTAMPTZ NOT NULL,
    received_at    TIMESTAMPTZ NOT NULL DEFAULT now(),
    event_id       VARCHAR     UNIQUE,
    PRIMARY KEY (checkpoint_id, realm_id)
);

-- Worker-event aggregates per bucket, realm and source.
CREATE VIEW worker_events_2min AS
SELECT date_bin('2 minutes', "timestamp", TIMESTAMPTZ '2000-01-03 00:00+00') AS bucket, realm_id, source,
       COUNT(*)::BIGINT AS count,
       COUNT(*) FILTER (WHERE status = 'COMPLETED')::BIGINT AS completed_count,
       COUNT(*) FILTER (WHERE status = 'FAILED')::BIGINT AS failed_count,
       COUNT(*) FILTER (WHERE status = 'PROCESSING')::BIGINT AS processing_count,
       COUNT(*) FILTER (WHERE status = 'PENDING')::BIGINT AS pending_count,
       AVG(duration)::BIGINT AS avg_duration_ms, MIN(duration)::BIGINT AS min_duration_ms,
       MAX(duration)::BIGINT AS max_duration_ms
FROM worker_events GROUP BY 1, realm_id, source;

CREATE VIEW worker_events_1h AS
SELECT date_bin('1 hour', "timestamp", TIMESTAMPTZ '2000-01-03 00:00+00') AS bucket, realm_id, source,
       COUNT(*)::BIGINT AS count,
       COUNT(*) FILTER (WHERE status = 'COMPLETED')::BIGINT AS completed_count,
       COUNT(*) FILTER (WHERE status = 'FAILED')::BIGINT AS failed_count,
       COUNT(*) FILTER (WHERE status = 'PROCESSING')::BIGINT AS processing_count,
       COUNT(*) FILTER (WHERE status = 'PENDING')::BIGINT AS pending_count,
       AVG(duration)::BIGINT AS avg_duration_ms, MIN(duration)::BIGINT AS min_duration_ms,
       MAX(duration)::BIGINT AS max_duration_ms
FROM worker_events GROUP BY 1, realm_id, source;

CREATE VIEW worker_events_1d AS
SELECT date_bin('1 day', "timestamp", TIMESTAMPTZ '2000-01-03 00:00+00') AS bucket, realm_id, source,
       COUNT(*)::BIGINT AS count,
       COUNT(*) FILTER (WHERE status = 'COMPLETED')::BIGINT AS completed_count,
       COUNT(*) FILTER (WHERE status = 'FAILED')::BIGINT AS failed_count,
       COUNT(*) FILTER (WHERE status = 'PROCESSING')::BIGINT AS processing_count,
       COUNT(*) FILTER (WHERE status = 'PENDING')::BIGINT AS pending_count,
       AVG(duration)::BIGINT AS avg_duration_ms, MIN(duration)::BIGINT AS min_duration_ms,
       MAX(duration)::BIGINT AS max_duration_ms
FROM worker_events GROUP BY 1, realm_id, source;

CREATE VIEW worker_events_1w AS
SELECT date_bin('7 days', "timestamp", TIMESTAMPTZ '2000-01-03 00:00+00') AS bucket, realm_id, source,
       COUNT(*)::BIGINT AS count,
       COUNT(*) FILTER (WHERE status = 'COMPLETED')::BIGINT AS completed_count,
       COUNT(*) FILTER (WHERE status = 'FAILED')::BIGINT AS failed_count,
       COUNT(*) FILTER (WHERE status = 'PROCESSING')::BIGINT AS processing_count,
       COUNT(*) FILTER (WHERE status = 'PENDING')::BIGINT AS pending_count,
       AVG(duration)::BIGINT AS avg_duration_ms, MIN(duration)::BIGINT AS min_duration_ms,
       MAX(duration)::BIGINT AS max_duration_ms
FROM worker_events GROUP BY 1, realm_id, source;

CREATE VIEW worker_events_1m AS
SELECT date_trunc('month', "timestamp" AT TIME ZONE 'UTC') AT TIME ZONE 'UTC' AS bucket, realm_id, source,
       COUNT(*)::BIGINT AS count,
       COUNT(*) FILTER (WHERE status = 'COMPLETED')::BIGINT AS completed_count,
       COUNT(*) FILTER (WHERE status = 'FAILED')::BIGINT AS failed_count,
       COUNT(*) FILTER (WHERE status = 'PROCESSING')::BIGINT AS processing_count,
       COUNT(*) FILTER (WHERE status = 'PENDING')::BIGINT AS pending_count,
       AVG(duration)::BIGINT AS avg_duration_ms, MIN(duration)::BIGINT AS min_duration_ms,
       MAX(duration)::BIGINT AS max_duration_ms
FROM worker_events GROUP BY 1, realm_id, source;

-- One row per realm and source, at the UTC day of its first event.
CREATE VIEW worker_events_all_time AS
SELECT date_trunc('day', MIN("timestamp") AT TIME ZONE 'UTC') AT TIME ZONE 'UTC' AS bucket, realm_id, source,
       COUNT(*)::BIGINT AS count,
       COUNT(*) FILTER (WHERE status = 'COMPLETED')::BIGINT AS completed_count,
       COUNT(*) FILTER (WHERE status = 'FAILED')::BIGINT AS failed_count,
       COUNT(*) FILTER (WHERE status = 'PROCESSING')::BIGINT AS processing_count,
       COUNT(*) FILTER (WHERE status = 'PENDING')::BIGINT AS pending_count,
       AVG(duration)::BIGINT AS avg_duration_ms, MIN(duration)::BIGINT AS min_duration_ms,
       MAX(duration)::BIGINT AS max_duration_ms
FROM worker_events GROUP BY realm_id, source;

-- User-event aggregates per bucket.
CREATE VIEW user_events_2min AS
SELECT date_bin('2 minutes', "timestamp", TIMESTAMPTZ '2000-01-03 00:00+00') AS bucket, COUNT(*)::BIGINT AS count,
       COUNT(*) FILTER (WHERE tx_type = 'REGISTER_USER')::BIGINT AS register_user_count,
       COUNT(*) FILTER (WHERE tx_type = 'DEPLOY_CONTRACT')::BIGINT AS deploy_contract_count,
       COUNT(*) FILTER (WHERE tx_type = 'GUTA')::BIGINT AS guta_count
FROM user_events GROUP BY 1;

CREATE VIEW user_events_1h AS
SELECT date_bin('1 hour', "timestamp", TIMESTAMPTZ '2000-01-03 00:00+00') AS bucket, COUNT(*)::BIGINT AS count,
       COUNT(*) FILTER (WHERE tx_type = 'REGISTER_USER')::BIGINT AS register_user_count,
       COUNT(*) FILTER (WHERE tx_type = 'DEPLOY_CONTRACT')::BIGINT AS deploy_contract_count,
       COUNT(*) FILTER (WHERE tx_type = 'GUTA')::BIGINT AS guta_count
FROM user_events GROUP BY 1;

CREATE VIEW user_events_1d AS
SELECT date_bin('1 day', "timestamp", TIMESTAMPTZ '2000-01-03 00:00+00') AS bucket, COUNT(*)::BIGINT AS count,
       COUNT(*) FILTER (WHERE tx_type = 'REGISTER_USER')::BIGINT AS register_user_count,
       COUNT(*) FILTER (WHERE tx_type = 'DEPLOY_CONTRACT')::BIGINT AS deploy_contract_count,
       COUNT(*) FILTER (WHERE tx_type = 'GUTA')::BIGINT AS guta_count
FROM user_events GROUP BY 1;

CREATE VIEW user_events_1w AS
SELECT date_bin('7 days', "timestamp", TIMESTAMPTZ '2000-01-03 00:00+00') AS bucket, COUNT(*)::BIGINT AS count,
       COUNT(*) FILTER (WHERE tx_type = 'REGISTER_USER')::BIGINT AS register_user_count,
       COUNT(*) FILTER (WHERE tx_type = 'DEPLOY_CONTRACT')::BIGINT AS deploy_contract_count,
       COUNT(*) FILTER (WHERE tx_type = 'GUTA')::BIGINT AS guta_count
FROM user_events GROUP BY 1;

CREATE VIEW user_events_1m AS
SELECT date_trunc('month', "timestamp" AT TIME ZONE 'UTC') AT TIME ZONE 'UTC' AS bucket, COUNT(*)::BIGINT AS count,
       COUNT(*) FILTER (WHERE tx_type = 'REGISTER_USER')::BIGINT AS register_user_count,
       COUNT(*) FILTER (WHERE tx_type = 'DEPLOY_CONTRACT')::BIGINT AS deploy_contract_count,
       COUNT(*) FILTER (WHERE tx_type = 'GUTA')::BIGINT AS guta_count
FROM user_events GROUP BY 1;

CREATE VIEW user_events_all_time AS
SELECT date_trunc('day', MIN("timestamp") AT TIME ZONE 'UTC') AT TIME ZONE 'UTC' AS bucket, COUNT(*)::BIGINT AS count,
       COUNT(*) FILTER (WHERE tx_type = 'REGISTER_USER')::BIGINT AS register_user_count,
       COUNT(*) FILTER (WHERE tx_type = 'DEPLOY_CONTRACT')::BIGINT AS deploy_contract_count,
       COUNT(*) FILTER (WHERE tx_type = 'GUTA')::BIGINT AS guta_count
FROM user_events HAVING COUNT(*) > 0;

-- Reward aggregates, recomputed only on request (REFRESH MATERIALIZED VIEW CONCURRENTLY,
-- which needs the unique indexes).
CREATE MATERIALIZED VIEW worker_rewards_1d AS
SELECT date_bin('1 day', "timestamp", TIMESTAMPTZ '2000-01-03 00:00+00') AS bucket, public_key,
       COUNT(*)::BIGINT AS completed_proofs, SUM(reward_amount)::BIGINT AS total_rewards,
       MAX(checkpoint_id)::BIGINT AS max_checkpoint
FROM worker_event_rewards GROUP BY 1, public_key WITH DATA;
CREATE UNIQUE INDEX worker_rewards_1d_key ON worker_rewards_1d (bucket, public_key);

CREATE MATERIALIZED VIEW worker_rewards_1w AS
SELECT date_bin('7 days', "timestamp", TIMESTAMPTZ '2000-01-03 00:00+00') AS bucket, public_key,
       COUNT(*)::BIGINT AS completed_proofs, SUM(reward_amount)::BIGINT AS total_rewards,
       MAX(checkpoint_id)::BIGINT AS max_checkpoint
FROM worker_event_rewards GROUP BY 1, public_key WITH DATA;
CREATE UNIQUE INDEX worker_rewards_1w_key ON worker_rewards_1w (bucket, public_key);

CREATE MATERIALIZED VIEW worker_rewards_1m AS
SELECT date_trunc('month', "timestamp" AT TIME ZONE 'UTC') AT TIME ZONE 'UTC' AS bucket, public_key,
       COUNT(*)::BIGINT AS completed_proofs, SUM(reward_amount)::BIGINT AS total_rewards,
       MAX(checkpoint_id)::BIGINT AS max_checkpoint
FROM worker_event_rewards GROUP BY 1, public_key WITH DATA;
CREATE UNIQUE INDEX worker_rewards_1m_key ON worker_rewards_1m (bucket, public_key);
