select -- note
a, b from t