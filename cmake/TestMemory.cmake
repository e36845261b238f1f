# Peak memory of the heavy test programs, the request of each of their cases from the pool
# mem_gb (scripts/test-resources.sh): its worst case's peak, the summed resident memory of
# the case and every process it starts, plus a fifth, in whole GiB. Measured one case at
# a time, four side by side, on 15 cores: `python3 scripts/test-memory.py build` prints
# these lines again. A heavy program missing here asks for VYN_HEAVY_TEST_MEMORY_GB.
set(VYN_TEST_MEMORY_GB_pelko_execute_test 1)  # 0.74
set(VYN_TEST_MEMORY_GB_vyn_common_circuit_l1_signature_circuit_test 4)  # 2.96
set(VYN_TEST_MEMORY_GB_vyn_common_circuit_recursion_tree_test 2)  # 0.89
set(VYN_TEST_MEMORY_GB_vyn_common_circuit_secp256k1_ecdsa_gadget_test 1)  # 0.71
set(VYN_TEST_MEMORY_GB_vyn_common_circuit_secp256k1_ecdsa_opcode_test 2)  # 0.95
set(VYN_TEST_MEMORY_GB_vyn_common_circuit_state_transition_aggregation_test 1)  # 0.50
set(VYN_TEST_MEMORY_GB_vyn_common_circuit_zk_signature_circuit_test 1)  # 0.61
set(VYN_TEST_MEMORY_GB_vyn_dev_cli_edge_test 1)  # 0.41
set(VYN_TEST_MEMORY_GB_vyn_dev_cli_pipeline_contract_circuits_test 1)  # 0.37
set(VYN_TEST_MEMORY_GB_vyn_dev_cli_pipeline_demo_user_store_test 1)  # 0.39
set(VYN_TEST_MEMORY_GB_vyn_dev_cli_pipeline_pipeline_grouping_test 5)  # 3.34
set(VYN_TEST_MEMORY_GB_vyn_dev_cli_pipeline_pipeline_run_test 7)  # 5.38
set(VYN_TEST_MEMORY_GB_vyn_dev_cli_registration_test 1)  # 0.40
set(VYN_TEST_MEMORY_GB_vyn_gen_circuit_library 4)  # 2.65
set(VYN_TEST_MEMORY_GB_vyn_node_realm_edge_kill_test 1)  # 0.16
set(VYN_TEST_MEMORY_GB_vyn_node_realm_edge_session_intake_test 2)  # 0.97
set(VYN_TEST_MEMORY_GB_vyn_node_realm_processor_e2e_test 4)  # 3.29
set(VYN_TEST_MEMORY_GB_vyn_node_verifier_cached_verifier_test 1)  # 0.14
set(VYN_TEST_MEMORY_GB_vyn_node_worker_end_to_end_test 4)  # 2.94
set(VYN_TEST_MEMORY_GB_vyn_node_worker_in_process_proving_test 4)  # 2.70
set(VYN_TEST_MEMORY_GB_vyn_prover_circuit_manager_test 3)  # 2.47
set(VYN_TEST_MEMORY_GB_vyn_prover_native_backend_test 6)  # 4.18
set(VYN_TEST_MEMORY_GB_vyn_prover_sdc_backend_test 1)  # 0.71
set(VYN_TEST_MEMORY_GB_vyn_prover_sdc_circuit_test 1)  # 0.73
set(VYN_TEST_MEMORY_GB_vyn_prover_session_deploy_test 1)  # 0.73
set(VYN_TEST_MEMORY_GB_vyn_prover_wallet_session_end_to_end_test 8)  # 6.15
set(VYN_TEST_MEMORY_GB_vyn_prover_zvk_function_circuit_test 1)  # 0.27
set(VYN_TEST_MEMORY_GB_vyn_rollup_circuit_checkpoint_session_test 4)  # 2.83
set(VYN_TEST_MEMORY_GB_vyn_rollup_circuit_coordinator_jobs_test 3)  # 2.10
set(VYN_TEST_MEMORY_GB_vyn_rollup_circuit_guta_circuits_test 3)  # 1.90
set(VYN_TEST_MEMORY_GB_vyn_rollup_circuit_library_builtin_test 1)  # 0.14
set(VYN_TEST_MEMORY_GB_vyn_rollup_circuit_session_end_to_end_test 2)  # 1.08
set(VYN_TEST_MEMORY_GB_vyn_rollup_circuit_ups_circuits_test 1)  # 0.23
set(VYN_TEST_MEMORY_GB_vyn_rollup_circuit_verify_guta_arms_test 1)  # 0.00
set(VYN_TEST_MEMORY_GB_vyn_rollup_cli_hostile_floods_test 3)  # 2.50
set(VYN_TEST_MEMORY_GB_vyn_rollup_cli_role_shutdown_test 3)  # 1.98
set(VYN_TEST_MEMORY_GB_vyn_user_cli_hostile_clients_heavy_test 4)  # 2.60
set(VYN_TEST_MEMORY_GB_vyn_user_cli_sdc_key_test 1)  # 0.17
set(VYN_TEST_MEMORY_GB_vyn_user_cli_sdc_session_test 6)  # 4.67
set(VYN_TEST_MEMORY_GB_vyn_user_cli_servers_heavy_test 4)  # 2.51
set(VYN_TEST_MEMORY_GB_vyn_user_cli_zk_key_test 1)  # 0.38
